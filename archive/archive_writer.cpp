// Streams the archive resource: the signature, the entry records compressed
// into one zstd frame as they are read, and the trailer.
#include "archive/archive_writer.h"

#include <zstd.h>

#include <algorithm>     // std::min, std::max
#include <cerrno>        // errno
#include <cstring>       // std::strerror
#include <fstream>       // std::ifstream, std::ofstream
#include <memory>        // std::unique_ptr
#include <system_error>  // std::error_code
#include <utility>       // std::pair

#include "archive/unicode.h"
#include "payload/archive_format.h"

namespace tovras {

namespace {

constexpr size_t piece_size = 128 * 1024;  // bytes read from a file and handed to zstd at a time

// zstd's own job size grows with the window: for a 2^27 window it exceeds
// most archives, so one worker did all the work whatever the thread count.
// Jobs sized from the payload let every worker take a part: about an
// eighth of it, a power of two from 512 KiB (zstd's least) to 32 MiB, so
// that a payload of a few MB gives as many jobs as a large one. Since the
// size depends on the content's total alone, never on the thread count,
// the bytes stay the same on any machine. Each job reloads four jobs' worth
// of the data before it (at most 32 MiB, a quarter of the window) as its
// history, which keeps the archive within about 1.5 % of a single job's on
// small payloads and within 1 % on large ones.
constexpr uint32_t least_job_log = 19;
constexpr uint32_t greatest_job_log = 25;
constexpr uint32_t jobs_wanted_log = 3;

// Answers the log2 of the job size for `content_bytes` of content.
uint32_t job_size_log(uint64_t content_bytes) {
    uint32_t log = least_job_log;
    while (log < greatest_job_log && (content_bytes >> jobs_wanted_log) >= (uint64_t{1} << (log + 1))) ++log;
    return log;
}

// Answers zstd's overlap log for jobs of 2^`job_log` bytes: the overlap is
// 2^(window log - 9 + overlap log) bytes.
uint32_t overlap_log_for(uint32_t job_log) {
    const uint32_t overlap = std::min(job_log + 2, archive_window_log - 2);
    return overlap + 9 - archive_window_log;
}

// Takes resource bytes; fails with kind output when they cannot be written.
using byte_sink = std::function<archive_error(const uint8_t* data, size_t size)>;

struct cctx_free {
    void operator()(ZSTD_CCtx* cctx) const { ZSTD_freeCCtx(cctx); }
};
struct archive_stream {
    ZSTD_CCtx* cctx;
    const byte_sink& sink;
    const archive_settings& settings;
    std::vector<uint8_t> input;   // decompressed bytes not yet handed to zstd
    size_t staged = 0;            // bytes used in `input`
    std::vector<uint8_t> output;  // zstd's output, written at once
    archive_progress progress;
    stream_digest digest;         // of every decoded byte, as it goes to zstd
};

std::string errno_text(int err) { return err != 0 ? std::strerror(err) : "input/output error"; }

// The path of an input as the packer's messages show every file: UTF-8,
// unquoted (the packer has refused names with control characters).
std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The one wording of a file that cannot be read, the packer's too.
archive_error cannot_read(const std::filesystem::path& source, const std::string& reason) {
    return {archive_error_kind::input, "cannot read " + path_text(source) + " (" + reason + ")"};
}

archive_error zstd_failure(size_t code) {
    return {archive_error_kind::compression, std::string("zstd: ") + ZSTD_getErrorName(code)};
}

void report(const archive_stream& s) {
    if (s.settings.on_progress) s.settings.on_progress(s.progress);
}

archive_error emit(archive_stream& s, const uint8_t* data, size_t size) {
    s.progress.bytes_out += size;
    return s.sink(data, size);
}

// Hands zstd the input in `in` (none for ZSTD_e_end, whose call must not
// tell zstd a size: the window would shrink below the format's) and writes
// what it gives back, up to the end of the frame for ZSTD_e_end.
archive_error compress(archive_stream& s, ZSTD_inBuffer& in, ZSTD_EndDirective mode) {
    for (;;) {
        ZSTD_outBuffer out{s.output.data(), s.output.size(), 0};
        const size_t left = ZSTD_compressStream2(s.cctx, &out, &in, mode);
        if (ZSTD_isError(left)) return zstd_failure(left);
        if (out.pos > 0) {
            if (archive_error error = emit(s, s.output.data(), out.pos)) return error;
        }
        if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) return {};
    }
}

archive_error feed_staged(archive_stream& s) {
    s.digest.add(s.input.data(), s.staged);
    ZSTD_inBuffer in{s.input.data(), s.staged, 0};
    archive_error error = compress(s, in, ZSTD_e_continue);
    s.staged = 0;
    report(s);
    return error;
}

archive_error end_frame(archive_stream& s) {
    if (s.staged > 0) {
        if (archive_error error = feed_staged(s)) return error;
    }
    ZSTD_inBuffer none{nullptr, 0, 0};
    return compress(s, none, ZSTD_e_end);
}

archive_error stage(archive_stream& s, const uint8_t* data, size_t size) {
    while (size > 0) {
        const size_t part = std::min(size, s.input.size() - s.staged);
        std::copy(data, data + part, s.input.begin() + static_cast<std::ptrdiff_t>(s.staged));
        s.staged += part;
        data += part;
        size -= part;
        if (s.staged == s.input.size()) {
            if (archive_error error = feed_staged(s)) return error;
        }
    }
    return {};
}

// Name units with their zero unit, then the size: what precedes the content.
std::vector<uint8_t> record_head(const std::string& name, uint64_t size) {
    std::u16string units;
    utf8_to_utf16(name, units);  // checked before
    const size_t name_bytes = sizeof(char16_t) * (units.size() + 1);
    std::vector<uint8_t> head(name_bytes + archive_size_field_size, 0);
    for (size_t i = 0; i < units.size(); ++i) archive_store_le(&head[sizeof(char16_t) * i], units[i], sizeof(char16_t));
    archive_store_le(&head[name_bytes], size, archive_size_field_size);
    return head;
}

// Answers the size that the entry's record will carry, found before
// anything is written; fails with kind input when the file cannot be read.
archive_error measure(const std::filesystem::path& source, uint64_t& size) {
    std::error_code ec;
    const auto status = std::filesystem::status(source, ec);
    if (ec) return cannot_read(source, ec.message());
    if (!std::filesystem::is_regular_file(status)) return cannot_read(source, "not a regular file");
    size = std::filesystem::file_size(source, ec);
    if (ec) return cannot_read(source, ec.message());
    errno = 0;
    std::ifstream probe(source, std::ios::binary);
    if (!probe) return cannot_read(source, errno_text(errno));
    return {};
}

// Stages exactly `size` bytes of `source`, the size its record carries:
// a file that is shorter or longer by now (since it was measured, by the
// writer or a plan before it) is refused.
archive_error stage_file(archive_stream& s, const std::filesystem::path& source, uint64_t size) {
    errno = 0;
    std::ifstream file(source, std::ios::binary);
    if (!file) return cannot_read(source, errno_text(errno));
    const archive_error changed{archive_error_kind::input, path_text(source) + " changed size while being read"};
    for (uint64_t left = size; left > 0;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, s.input.size() - s.staged));
        errno = 0;
        file.read(reinterpret_cast<char*>(s.input.data() + s.staged), static_cast<std::streamsize>(want));
        const size_t got = static_cast<size_t>(file.gcount());
        s.staged += got;
        s.progress.bytes_done += got;
        left -= got;
        if (got < want) return file.eof() ? changed : cannot_read(source, errno_text(errno));
        if (s.staged == s.input.size()) {
            if (archive_error error = feed_staged(s)) return error;
        }
    }
    if (file.peek() != std::ifstream::traits_type::eof()) return changed;
    if (file.bad()) return cannot_read(source, errno_text(errno));
    return {};
}

archive_error set_parameters(ZSTD_CCtx* cctx, const archive_settings& settings, uint64_t content_bytes) {
    const uint32_t job_log = job_size_log(content_bytes);
    const uint32_t overlap_log = overlap_log_for(job_log);
    // Any count of one or more gives the same frame; zstd has an upper bound.
    const ZSTD_bounds worker_bounds = ZSTD_cParam_getBounds(ZSTD_c_nbWorkers);
    int workers = static_cast<int>(std::min(std::max(settings.workers, 1u), 256u));
    if (!ZSTD_isError(worker_bounds.error)) workers = std::min(workers, worker_bounds.upperBound);
    const std::pair<ZSTD_cParameter, int> parameters[] = {
        {ZSTD_c_compressionLevel, settings.level},
        {ZSTD_c_windowLog, static_cast<int>(archive_window_log)},
        {ZSTD_c_contentSizeFlag, 0},  // the size is recorded nowhere
        {ZSTD_c_checksumFlag, 0},
        {ZSTD_c_nbWorkers, workers},
        {ZSTD_c_jobSize, static_cast<int>(uint32_t{1} << job_log)},
        {ZSTD_c_overlapLog, static_cast<int>(overlap_log)},
    };
    for (const auto& [parameter, value] : parameters) {
        const size_t result = ZSTD_CCtx_setParameter(cctx, parameter, value);
        if (ZSTD_isError(result)) return zstd_failure(result);
    }
    return {};
}

archive_error write_archive_to(const std::vector<archive_entry>& entries, const archive_settings& settings,
                               const byte_sink& sink, uint64_t* bytes_written, archive_digest* digest) {
    if (archive_error error = check_archive_names(entries)) return error;
    if (settings.level < 1 || settings.level > ZSTD_maxCLevel())
        return {archive_error_kind::settings, "compression level " + std::to_string(settings.level) +
                                                  " is not between 1 and " + std::to_string(ZSTD_maxCLevel())};

    std::vector<uint64_t> sizes(entries.size());
    archive_progress progress;
    progress.files_total = entries.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        const archive_entry& e = entries[i];
        if (e.content != nullptr) {
            sizes[i] = e.content->size();
        } else if (e.size) {
            sizes[i] = *e.size;
        } else if (archive_error error = measure(e.source, sizes[i])) {
            return error;
        }
        progress.bytes_total += sizes[i];
    }

    const std::unique_ptr<ZSTD_CCtx, cctx_free> cctx(ZSTD_createCCtx());
    if (!cctx) return {archive_error_kind::compression, "zstd: cannot create a compression context"};
    if (archive_error error = set_parameters(cctx.get(), settings, progress.bytes_total)) return error;

    archive_stream s{cctx.get(), sink, settings, std::vector<uint8_t>(piece_size),
                     0, std::vector<uint8_t>(ZSTD_CStreamOutSize()), progress, {}};
    archive_error error = emit(s, reinterpret_cast<const uint8_t*>(archive_signature), archive_signature_size);
    for (size_t i = 0; i < entries.size() && !error; ++i) {
        const std::vector<uint8_t> head = record_head(entries[i].name, sizes[i]);
        error = stage(s, head.data(), head.size());
        if (!error && entries[i].content != nullptr) {
            error = stage(s, entries[i].content->data(), sizes[i]);
            s.progress.bytes_done += sizes[i];
        } else if (!error) {
            error = stage_file(s, entries[i].source, sizes[i]);
        }
        ++s.progress.files_done;
        if (!error) report(s);
    }
    if (error) return error;
    const uint8_t end_marker[archive_end_marker_size] = {};
    error = stage(s, end_marker, sizeof end_marker);
    if (!error) error = end_frame(s);
    if (error) return error;

    // The value is the offset of the size field itself.
    uint8_t trailer[archive_trailer_size] = {};
    archive_store_le(trailer + archive_trailer_zeros, s.progress.bytes_out + archive_trailer_size - archive_size_field_size,
                     archive_size_field_size);
    error = emit(s, trailer, sizeof trailer);
    if (error) return error;
    report(s);
    if (bytes_written) *bytes_written = s.progress.bytes_out;
    if (digest) *digest = s.digest.result();
    return {};
}

}  // namespace

archive_error write_archive(const std::vector<archive_entry>& entries, const archive_settings& settings,
                            std::FILE* out, uint64_t* bytes_written, archive_digest* digest) {
    const byte_sink sink = [out](const uint8_t* data, size_t size) -> archive_error {
        errno = 0;
        if (std::fwrite(data, 1, size, out) != size) return {archive_error_kind::output, errno_text(errno)};
        return {};
    };
    if (archive_error error = write_archive_to(entries, settings, sink, bytes_written, digest)) return error;
    errno = 0;
    if (std::fflush(out) != 0) return {archive_error_kind::output, errno_text(errno)};
    return {};
}

archive_error write_archive_file(const std::vector<archive_entry>& entries, const archive_settings& settings,
                                 const std::filesystem::path& output, uint64_t* bytes_written,
                                 archive_digest* digest) {
    std::filesystem::path temporary = output;
    temporary += ".tmp";
    auto cannot_write = [&](const std::string& reason) {
        return archive_error{archive_error_kind::output, "cannot write " + quote_path(output) + ": " + reason};
    };
    std::ofstream file;
    // Opened at the first byte, after every check: a refusal creates nothing.
    const byte_sink sink = [&](const uint8_t* data, size_t size) -> archive_error {
        errno = 0;
        if (!file.is_open()) {
            file.open(temporary, std::ios::binary | std::ios::trunc);
            if (!file) return cannot_write(errno_text(errno));
        }
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!file) return cannot_write(errno_text(errno));
        return {};
    };
    archive_error error = write_archive_to(entries, settings, sink, bytes_written, digest);
    const bool created = file.is_open();
    if (created) {
        errno = 0;
        file.close();
        if (!error && file.fail()) error = cannot_write(errno_text(errno));
    }
    std::error_code ec;
    if (!error) {
        std::filesystem::rename(temporary, output, ec);
        if (ec) error = cannot_write(ec.message());
    }
    if (error && created) std::filesystem::remove(temporary, ec);
    return error;
}

}  // namespace tovras

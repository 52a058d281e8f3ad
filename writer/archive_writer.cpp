// Streams the archive resource: the signature, the entry records compressed
// into one zstd frame as they are read, and the trailer.
#include "writer/archive_writer.h"

#include <zstd.h>

#include <algorithm>     // std::min, std::max
#include <cerrno>        // errno
#include <cstring>       // std::strerror
#include <fstream>       // std::ifstream, std::ofstream
#include <memory>        // std::unique_ptr
#include <system_error>  // std::error_code
#include <utility>       // std::pair

#include "writer/unicode.h"

namespace tovras {

namespace {

constexpr size_t piece_size = 128 * 1024;  // bytes read from a file and handed to zstd at a time
constexpr int window_log = 27;             // the launcher's decoder takes windows of up to 2^27 bytes
constexpr uint8_t signature[] = {'J', 'O', 'R'};
constexpr size_t trailer_size = 15;  // 7 zero bytes, then the offset of the u64 itself

// Takes resource bytes; returns "" or the error text.
using byte_sink = std::function<std::string(const uint8_t* data, size_t size)>;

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
};

std::string errno_text(int err) { return err != 0 ? std::strerror(err) : "input/output error"; }

std::string cannot_read(const std::filesystem::path& source, const std::string& reason) {
    return "cannot read " + quote_path(source) + ": " + reason;
}

void report(const archive_stream& s) {
    if (s.settings.on_progress) s.settings.on_progress(s.progress);
}

std::string emit(archive_stream& s, const uint8_t* data, size_t size) {
    s.progress.bytes_out += size;
    return s.sink(data, size);
}

// Hands zstd the input in `in` (none for ZSTD_e_end, whose call must not
// tell zstd a size: the window would shrink below 2^27) and writes what it
// returns, up to the end of the frame for ZSTD_e_end.
std::string compress(archive_stream& s, ZSTD_inBuffer& in, ZSTD_EndDirective mode) {
    for (;;) {
        ZSTD_outBuffer out{s.output.data(), s.output.size(), 0};
        const size_t left = ZSTD_compressStream2(s.cctx, &out, &in, mode);
        if (ZSTD_isError(left)) return std::string("zstd: ") + ZSTD_getErrorName(left);
        if (out.pos > 0) {
            std::string error = emit(s, s.output.data(), out.pos);
            if (!error.empty()) return error;
        }
        if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) return "";
    }
}

std::string feed_staged(archive_stream& s) {
    ZSTD_inBuffer in{s.input.data(), s.staged, 0};
    std::string error = compress(s, in, ZSTD_e_continue);
    s.staged = 0;
    report(s);
    return error;
}

std::string end_frame(archive_stream& s) {
    if (s.staged > 0) {
        std::string error = feed_staged(s);
        if (!error.empty()) return error;
    }
    ZSTD_inBuffer none{nullptr, 0, 0};
    return compress(s, none, ZSTD_e_end);
}

std::string stage(archive_stream& s, const uint8_t* data, size_t size) {
    while (size > 0) {
        const size_t part = std::min(size, s.input.size() - s.staged);
        std::copy(data, data + part, s.input.begin() + static_cast<std::ptrdiff_t>(s.staged));
        s.staged += part;
        data += part;
        size -= part;
        if (s.staged == s.input.size()) {
            std::string error = feed_staged(s);
            if (!error.empty()) return error;
        }
    }
    return "";
}

void append_u16(std::vector<uint8_t>& bytes, uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
}

void append_u64(std::vector<uint8_t>& bytes, uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Name units with their zero unit, then the size: what precedes the content.
std::vector<uint8_t> record_head(const std::string& name, uint64_t size) {
    std::u16string units;
    utf8_to_utf16(name, units);  // checked before
    std::vector<uint8_t> head;
    head.reserve(2 * units.size() + 10);
    for (const char16_t unit : units) append_u16(head, unit);
    append_u16(head, 0);
    append_u64(head, size);
    return head;
}

// The size that the entry's record will carry, and whether the file can be
// read at all, found before anything is written.
std::string measure(const std::filesystem::path& source, uint64_t& size) {
    std::error_code ec;
    const auto status = std::filesystem::status(source, ec);
    if (ec) return cannot_read(source, ec.message());
    if (!std::filesystem::is_regular_file(status)) return cannot_read(source, "not a regular file");
    size = std::filesystem::file_size(source, ec);
    if (ec) return cannot_read(source, ec.message());
    errno = 0;
    std::ifstream probe(source, std::ios::binary);
    if (!probe) return cannot_read(source, errno_text(errno));
    return "";
}

// Stages exactly `size` bytes of `source`, the size its record carries:
// a file that is shorter or longer by now is refused.
std::string stage_file(archive_stream& s, const std::filesystem::path& source, uint64_t size) {
    errno = 0;
    std::ifstream file(source, std::ios::binary);
    if (!file) return cannot_read(source, errno_text(errno));
    const std::string changed = quote_path(source) + " changed size while being read";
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
            std::string error = feed_staged(s);
            if (!error.empty()) return error;
        }
    }
    if (file.peek() != std::ifstream::traits_type::eof()) return changed;
    if (file.bad()) return cannot_read(source, errno_text(errno));
    return "";
}

std::string set_parameters(ZSTD_CCtx* cctx, const archive_settings& settings) {
    // Any count of one or more gives the same frame; zstd has an upper bound.
    const ZSTD_bounds worker_bounds = ZSTD_cParam_getBounds(ZSTD_c_nbWorkers);
    int workers = static_cast<int>(std::min(std::max(settings.workers, 1u), 256u));
    if (!ZSTD_isError(worker_bounds.error)) workers = std::min(workers, worker_bounds.upperBound);
    const std::pair<ZSTD_cParameter, int> parameters[] = {
        {ZSTD_c_compressionLevel, settings.level},
        {ZSTD_c_windowLog, window_log},
        {ZSTD_c_contentSizeFlag, 0},  // the size is recorded nowhere
        {ZSTD_c_checksumFlag, 0},
        {ZSTD_c_nbWorkers, workers},
    };
    for (const auto& [parameter, value] : parameters) {
        const size_t result = ZSTD_CCtx_setParameter(cctx, parameter, value);
        if (ZSTD_isError(result)) return std::string("zstd: ") + ZSTD_getErrorName(result);
    }
    return "";
}

std::string write_archive_to(const std::vector<archive_entry>& entries, const archive_settings& settings,
                             const byte_sink& sink, uint64_t* bytes_written) {
    std::string error = check_archive_names(entries);
    if (!error.empty()) return error;
    if (settings.level < 1 || settings.level > ZSTD_maxCLevel())
        return "compression level " + std::to_string(settings.level) + " is not between 1 and " +
               std::to_string(ZSTD_maxCLevel());

    std::vector<uint64_t> sizes(entries.size());
    archive_progress progress;
    progress.files_total = entries.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        error = measure(entries[i].source, sizes[i]);
        if (!error.empty()) return error;
        progress.bytes_total += sizes[i];
    }

    const std::unique_ptr<ZSTD_CCtx, cctx_free> cctx(ZSTD_createCCtx());
    if (!cctx) return "zstd: cannot create a compression context";
    error = set_parameters(cctx.get(), settings);
    if (!error.empty()) return error;

    archive_stream s{cctx.get(), sink, settings, std::vector<uint8_t>(piece_size),
                     0, std::vector<uint8_t>(ZSTD_CStreamOutSize()), progress};
    error = emit(s, signature, sizeof signature);
    for (size_t i = 0; i < entries.size() && error.empty(); ++i) {
        const std::vector<uint8_t> head = record_head(entries[i].name, sizes[i]);
        error = stage(s, head.data(), head.size());
        if (error.empty()) error = stage_file(s, entries[i].source, sizes[i]);
        ++s.progress.files_done;
        if (error.empty()) report(s);
    }
    if (!error.empty()) return error;
    const uint8_t end_marker[2] = {0, 0};
    error = stage(s, end_marker, sizeof end_marker);
    if (error.empty()) error = end_frame(s);
    if (!error.empty()) return error;

    std::vector<uint8_t> trailer(7, 0);
    append_u64(trailer, s.progress.bytes_out + trailer_size - 8);
    error = emit(s, trailer.data(), trailer.size());
    if (!error.empty()) return error;
    report(s);
    if (bytes_written) *bytes_written = s.progress.bytes_out;
    return "";
}

}  // namespace

std::string write_archive(const std::vector<archive_entry>& entries, const archive_settings& settings,
                          std::FILE* out, uint64_t* bytes_written) {
    const byte_sink sink = [out](const uint8_t* data, size_t size) -> std::string {
        errno = 0;
        if (std::fwrite(data, 1, size, out) != size) return "cannot write the archive: " + errno_text(errno);
        return "";
    };
    std::string error = write_archive_to(entries, settings, sink, bytes_written);
    if (!error.empty()) return error;
    errno = 0;
    if (std::fflush(out) != 0) return "cannot write the archive: " + errno_text(errno);
    return "";
}

std::string write_archive_file(const std::vector<archive_entry>& entries, const archive_settings& settings,
                               const std::filesystem::path& output, uint64_t* bytes_written) {
    std::filesystem::path temporary = output;
    temporary += ".tmp";
    const std::string cannot_write = "cannot write " + quote_path(output) + ": ";
    std::ofstream file;
    // Opened at the first byte, after every check: a refusal creates nothing.
    const byte_sink sink = [&](const uint8_t* data, size_t size) -> std::string {
        errno = 0;
        if (!file.is_open()) {
            file.open(temporary, std::ios::binary | std::ios::trunc);
            if (!file) return cannot_write + errno_text(errno);
        }
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!file) return cannot_write + errno_text(errno);
        return "";
    };
    std::string error = write_archive_to(entries, settings, sink, bytes_written);
    const bool created = file.is_open();
    if (created) {
        errno = 0;
        file.close();
        if (error.empty() && file.fail()) error = cannot_write + errno_text(errno);
    }
    std::error_code ec;
    if (error.empty()) {
        std::filesystem::rename(temporary, output, ec);
        if (ec) error = cannot_write + ec.message();
    }
    if (!error.empty() && created) std::filesystem::remove(temporary, ec);
    return error;
}

}  // namespace tovras

// The decompressed stream is decoded in pieces and parsed by a small state
// machine, since a record may straddle any two pieces; contents are
// counted, never kept.
#include "packer/archive_list.h"

#include <algorithm>  // std::min
#include <vector>     // std::vector

#include <zstd.h>  // ZSTD_createDStream, ZSTD_decompressStream, ZSTD_isError

#include "packer/byte_io.h"
#include "packer/file_reader.h"
#include "packer/pe_image.h"
#include "packer/pe_resources.h"
#include "writer/unicode.h"

namespace tovras {

namespace {

constexpr size_t max_name_units = 1023;  // what the launcher's entry_name buffer takes
constexpr int window_log_max = 27;       // what the launcher's decoder accepts

// Where the parser is in the record sequence.
struct record_parser {
    enum { name, size, content, done } state = name;
    uint8_t pending[8];  // bytes of the unit or size field read so far
    size_t pending_count = 0;
    std::u16string units;
    uint64_t remaining = 0;  // content bytes still to skip
};

// Feeds decompressed bytes; "" or why the stream is not a record sequence.
std::string parse(record_parser& p, const uint8_t* data, size_t count, archive_totals& totals,
                  const std::function<void(const std::string&, uint64_t)>& on_entry) {
    size_t i = 0;
    while (i < count && p.state != record_parser::done) {
        if (p.state == record_parser::content) {
            const uint64_t n = std::min<uint64_t>(p.remaining, count - i);
            i += static_cast<size_t>(n);
            p.remaining -= n;
            if (p.remaining == 0) p.state = record_parser::name;
            continue;
        }
        p.pending[p.pending_count++] = data[i++];
        if (p.state == record_parser::name && p.pending_count == 2) {
            p.pending_count = 0;
            const char16_t unit = static_cast<char16_t>(load_u16(p.pending));
            if (unit != 0) {
                if (p.units.size() == max_name_units)
                    return "entry " + std::to_string(totals.files + 1) + " has a name longer than 1023 units";
                p.units.push_back(unit);
            } else if (p.units.empty()) {
                p.state = record_parser::done;
            } else {
                p.state = record_parser::size;
            }
        } else if (p.state == record_parser::size && p.pending_count == 8) {
            p.pending_count = 0;
            p.remaining = load_u64(p.pending);
            on_entry(utf16_to_utf8(p.units), p.remaining);
            ++totals.files;
            totals.bytes += p.remaining;
            p.units.clear();
            p.state = p.remaining == 0 ? record_parser::name : record_parser::content;
        }
    }
    return "";
}

}  // namespace

std::string list_archive(const std::filesystem::path& exe,
                         const std::function<void(const std::string& name, uint64_t size)>& on_entry,
                         archive_totals& totals) {
    totals = archive_totals{};
    file_reader reader;
    if (std::string error = open_file_reader(exe, reader); !error.empty()) return "cannot be read (" + error + ")";
    pe_headers h;
    if (std::string error = read_pe_headers(reader, h); !error.empty()) return error;
    if (std::string error = check_x64_pe32plus(h); !error.empty()) return error;
    std::vector<resource_leaf> leaves;
    if (std::string error = read_resources(reader, h, leaves); !error.empty()) return error;
    const resource_leaf* archive = nullptr;
    for (const resource_leaf& l : leaves)
        if (!l.type.named && l.type.id == rt_rcdata && !l.name.named && l.name.id == archive_resource_id &&
            (archive == nullptr || l.language == 0))
            archive = &l;
    if (archive == nullptr) return "holds no archive (no resource RT_RCDATA 27)";
    totals.archive_bytes = archive->size;

    uint8_t signature[3];
    if (archive->size < 3 || !read_at(reader, archive->file_offset, signature, 3) || signature[0] != 'J' ||
        signature[1] != 'O' || signature[2] != 'R')
        return "the archive does not start with the signature JOR";

    ZSTD_DStream* stream = ZSTD_createDStream();
    if (stream == nullptr) return "out of memory";
    ZSTD_DCtx_setParameter(stream, ZSTD_d_windowLogMax, window_log_max);
    std::vector<uint8_t> in_buffer(1 << 20), out_buffer(ZSTD_DStreamOutSize());
    record_parser parser;
    uint64_t offset = 3;
    std::string error;
    while (error.empty() && parser.state != record_parser::done) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(in_buffer.size(), archive->size - offset));
        if (n == 0) {
            error = "the archive is damaged (it ends before its end marker)";
            break;
        }
        if (!read_at(reader, archive->file_offset + offset, in_buffer.data(), n)) {
            error = "cannot be read";
            break;
        }
        offset += n;
        ZSTD_inBuffer in{in_buffer.data(), n, 0};
        // A full output buffer may leave decoded bytes behind even when all
        // input has been taken: go on until the decoder falls short.
        while (error.empty() && parser.state != record_parser::done) {
            ZSTD_outBuffer out{out_buffer.data(), out_buffer.size(), 0};
            const size_t result = ZSTD_decompressStream(stream, &out, &in);
            if (ZSTD_isError(result)) {
                error = std::string("the archive is damaged (") + ZSTD_getErrorName(result) + ")";
                break;
            }
            error = parse(parser, out_buffer.data(), out.pos, totals, on_entry);
            if (in.pos == in.size && out.pos < out.size) break;
        }
    }
    ZSTD_freeDStream(stream);
    return error;
}

}  // namespace tovras

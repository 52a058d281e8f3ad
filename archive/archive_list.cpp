// The decompressed stream is decoded in pieces and parsed by a small state
// machine, since a record may straddle any two pieces.
#include "archive/archive_list.h"

#include <algorithm>  // std::min
#include <cstring>    // std::memcmp
#include <memory>     // std::unique_ptr
#include <vector>     // std::vector

#include <zstd.h>  // ZSTD_createDStream, ZSTD_decompressStream, ZSTD_isError

#include "archive/unicode.h"
#include "payload/archive_format.h"

namespace tovras {

namespace {

// Where the parser is in the record sequence.
struct record_parser {
    enum { name, size, content, done } state = name;
    uint8_t pending[archive_size_field_size];  // bytes of the unit or size field read so far
    size_t pending_count = 0;
    std::u16string units;
    uint64_t remaining = 0;  // content bytes still to skip
};

uint64_t load_le(const uint8_t* bytes, size_t count) {
    uint64_t value = 0;
    for (size_t i = count; i-- > 0;) value = (value << 8) | bytes[i];
    return value;
}

archive_error damaged(std::string what) { return {archive_error_kind::damaged, std::move(what)}; }

// Feeds decompressed bytes; fails with kind damaged when a name is longer
// than the launcher takes.
archive_error parse(record_parser& p, const uint8_t* data, size_t count, archive_totals& totals,
                    const entry_visitor& on_entry) {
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
        if (p.state == record_parser::name && p.pending_count == sizeof(char16_t)) {
            p.pending_count = 0;
            const auto unit = static_cast<char16_t>(load_le(p.pending, sizeof(char16_t)));
            if (unit != 0) {
                if (p.units.size() == archive_name_max_units)
                    return damaged("entry " + std::to_string(totals.files + 1) + " has a name longer than " +
                                   std::to_string(archive_name_max_units) + " units");
                p.units.push_back(unit);
            } else if (p.units.empty()) {
                p.state = record_parser::done;  // the end marker
            } else {
                p.state = record_parser::size;
            }
        } else if (p.state == record_parser::size && p.pending_count == archive_size_field_size) {
            p.pending_count = 0;
            p.remaining = load_le(p.pending, archive_size_field_size);
            on_entry(utf16_to_utf8(p.units), p.remaining);
            ++totals.files;
            totals.bytes += p.remaining;
            p.units.clear();
            p.state = p.remaining == 0 ? record_parser::name : record_parser::content;
        }
    }
    return {};
}

struct dstream_free {
    void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};

}  // namespace

archive_error list_archive(const resource_reader& read, uint64_t size, const entry_visitor& on_entry,
                           archive_totals& totals) {
    totals = archive_totals{};
    totals.archive_bytes = size;
    uint8_t signature[archive_signature_size];
    if (size < archive_signature_size || !read(0, signature, sizeof signature) ||
        std::memcmp(signature, archive_signature, archive_signature_size) != 0)
        return damaged(std::string("the archive does not start with the signature ") + archive_signature);

    const std::unique_ptr<ZSTD_DStream, dstream_free> stream(ZSTD_createDStream());
    if (!stream) return {archive_error_kind::compression, "out of memory"};
    ZSTD_DCtx_setParameter(stream.get(), ZSTD_d_windowLogMax, static_cast<int>(archive_window_log));
    std::vector<uint8_t> in_buffer(1 << 20), out_buffer(ZSTD_DStreamOutSize());
    record_parser parser;
    uint64_t offset = archive_signature_size;
    while (parser.state != record_parser::done) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(in_buffer.size(), size - offset));
        if (n == 0) return damaged("the archive is damaged (it ends before its end marker)");
        if (!read(offset, in_buffer.data(), n)) return {archive_error_kind::input, "cannot be read"};
        offset += n;
        ZSTD_inBuffer in{in_buffer.data(), n, 0};
        // A full output buffer may leave decoded bytes behind even when all
        // input has been taken: go on until the decoder falls short.
        while (parser.state != record_parser::done) {
            ZSTD_outBuffer out{out_buffer.data(), out_buffer.size(), 0};
            const size_t result = ZSTD_decompressStream(stream.get(), &out, &in);
            if (ZSTD_isError(result))
                return damaged(std::string("the archive is damaged (") + ZSTD_getErrorName(result) + ")");
            if (archive_error error = parse(parser, out_buffer.data(), out.pos, totals, on_entry)) return error;
            if (in.pos == in.size && out.pos < out.size) break;
        }
    }
    return {};
}

}  // namespace tovras

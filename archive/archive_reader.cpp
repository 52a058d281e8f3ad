// The frame is walked block by block here, each block handed to zstd whole
// and drained before the next, so that any fault, zstd's or the records',
// is told at the block where it lies. The records are parsed by a small
// state machine, since a record may straddle any two blocks.
#include "archive/archive_reader.h"

#include <algorithm>  // std::min
#include <cstdio>   // std::snprintf
#include <cstring>  // std::memcmp
#include <memory>   // std::unique_ptr
#include <string>   // std::string, std::to_string
#include <vector>   // std::vector

#include <zstd.h>  // ZSTD_createDStream, ZSTD_decompressStream, ZSTD_isError

#include "payload/archive_format.h"

namespace tovras {

namespace {

constexpr uint32_t block_header_size = 3;
constexpr unsigned block_rle = 1, block_reserved = 3;

// Where the parser is in the record sequence.
struct record_parser {
    enum { name, size, content, done } state = name;
    uint8_t pending[archive_size_field_size];  // bytes of the unit or size field read so far
    size_t pending_count = 0;
    std::u16string units;
    uint64_t remaining = 0;  // content bytes still to come
    uint64_t entries = 0;    // records begun
};

archive_error fault(uint64_t offset, const std::string& what) {
    return {archive_error_kind::damaged, "fault at offset " + std::to_string(offset) + " of the archive: " + what};
}

std::string hex_bytes(const uint8_t* bytes, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%s%02X", i == 0 ? "" : " ", bytes[i]);
        text += byte;
    }
    return text;
}

// Feeds decoded bytes. Fails with kind damaged and the fault's text alone
// (the caller knows the block), or as the visitor fails.
archive_error parse(record_parser& p, const uint8_t* data, size_t count, const archive_visitor& visitor) {
    auto damaged = [](std::string what) { return archive_error{archive_error_kind::damaged, std::move(what)}; };
    size_t i = 0;
    while (i < count) {
        if (p.state == record_parser::done)
            return damaged(std::to_string(count - i) + " decoded bytes follow the end marker");
        if (p.state == record_parser::content) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(p.remaining, count - i));
            if (visitor.on_content)
                if (archive_error error = visitor.on_content(data + i, n)) return error;
            i += n;
            p.remaining -= n;
            if (p.remaining == 0) p.state = record_parser::name;
            continue;
        }
        p.pending[p.pending_count++] = data[i++];
        if (p.state == record_parser::name && p.pending_count == sizeof(char16_t)) {
            p.pending_count = 0;
            const auto unit = static_cast<char16_t>(archive_load_le(p.pending, sizeof(char16_t)));
            if (p.units.empty() && unit != 0) ++p.entries;
            if (unit != 0) {
                if (p.units.size() == archive_name_max_units)
                    return damaged("entry " + std::to_string(p.entries) + " has a name longer than " +
                                   std::to_string(archive_name_max_units) + " units");
                p.units.push_back(unit);
            } else if (p.units.empty()) {
                p.state = record_parser::done;  // the end marker
            } else {
                p.state = record_parser::size;
            }
        } else if (p.state == record_parser::size && p.pending_count == archive_size_field_size) {
            p.pending_count = 0;
            p.remaining = archive_load_le(p.pending, archive_size_field_size);
            if (visitor.on_entry)
                if (archive_error error = visitor.on_entry(p.entries, p.units, p.remaining)) return error;
            p.units.clear();
            p.state = p.remaining == 0 ? record_parser::name : record_parser::content;
        }
    }
    return {};
}

// Answers where the parser stopped, for a frame that ends before the end marker.
std::string unfinished(const record_parser& p) {
    const std::string entry = "entry " + std::to_string(p.entries);
    switch (p.state) {
        case record_parser::name:
            return p.units.empty() && p.pending_count == 0 ? "the frame ends without the end marker"
                                                           : "the frame ends inside the name of " + entry;
        case record_parser::size: return "the frame ends inside the size of " + entry;
        case record_parser::content:
            return "the frame ends inside the content of " + entry + " (" + std::to_string(p.remaining) +
                   " bytes missing)";
        case record_parser::done: break;
    }
    return {};
}

struct dstream_free {
    void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};

}  // namespace

archive_error read_archive(const resource_reader& read, uint64_t size, const archive_visitor& visitor,
                           archive_digest* decoded) {
    const archive_error unreadable{archive_error_kind::input, "cannot be read"};
    uint8_t head[archive_signature_size + archive_frame_header_size];
    if (size < archive_signature_size) return fault(0, "it does not start with the signature " + std::string(archive_signature));
    if (!read(0, head, archive_signature_size)) return unreadable;
    if (std::memcmp(head, archive_signature, archive_signature_size) != 0)
        return fault(0, "it does not start with the signature " + std::string(archive_signature));
    if (size < sizeof head) return fault(archive_signature_size, "it ends inside the frame header");
    if (!read(archive_signature_size, head + archive_signature_size, archive_frame_header_size)) return unreadable;
    const uint8_t* frame_header = head + archive_signature_size;
    for (uint32_t i = 0; i < archive_frame_header_size; ++i)
        if (frame_header[i] != archive_frame_header[i])
            return fault(archive_signature_size + i,
                         "the frame header is " + hex_bytes(frame_header, archive_frame_header_size) + ", not " +
                             hex_bytes(archive_frame_header, archive_frame_header_size));

    const std::unique_ptr<ZSTD_DStream, dstream_free> stream(ZSTD_createDStream());
    if (!stream) return {archive_error_kind::compression, "out of memory"};
    ZSTD_DCtx_setParameter(stream.get(), ZSTD_d_windowLogMax, static_cast<int>(archive_window_log));
    std::vector<uint8_t> block(block_header_size + archive_block_size_max), out_buffer(ZSTD_DStreamOutSize());
    record_parser parser;
    stream_digest digest;
    // Hands `count` bytes to the decoder and the parser; a fault lies at `at`.
    auto decode = [&](const uint8_t* bytes, size_t count, uint64_t at, const std::string& where) -> archive_error {
        ZSTD_inBuffer in{bytes, count, 0};
        // A full output buffer may leave decoded bytes behind even when all
        // input has been taken: go on until the decoder falls short.
        for (;;) {
            ZSTD_outBuffer out{out_buffer.data(), out_buffer.size(), 0};
            const size_t result = ZSTD_decompressStream(stream.get(), &out, &in);
            if (ZSTD_isError(result))
                return fault(at, where + " cannot be decoded (" + ZSTD_getErrorName(result) + ")");
            if (archive_error error = parse(parser, out_buffer.data(), out.pos, visitor)) {
                if (error.kind != archive_error_kind::damaged) return error;
                return fault(at, where + ": " + error.text);
            }
            // The parse took every byte (none may follow the end marker): all are the stream's.
            if (decoded) digest.add(out_buffer.data(), out.pos);
            if (in.pos == in.size && out.pos < out.size) return {};
        }
    };
    if (archive_error error = decode(frame_header, archive_frame_header_size, archive_signature_size, "the frame header"))
        return error;

    uint64_t offset = sizeof head;
    for (uint64_t number = 1;; ++number) {
        const std::string name = "block " + std::to_string(number);
        if (size - offset < block_header_size) return fault(offset, "the archive ends before the header of " + name);
        if (!read(offset, block.data(), block_header_size)) return unreadable;
        const uint32_t header = static_cast<uint32_t>(archive_load_le(block.data(), block_header_size));
        const bool last = (header & 1) != 0;
        const unsigned type = (header >> 1) & 3;
        const uint32_t block_size = header >> 3;
        if (type == block_reserved) return fault(offset, name + " has the reserved block type 3");
        if (block_size > archive_block_size_max)
            return fault(offset, name + " holds " + std::to_string(block_size) + " bytes, more than a block's " +
                                     std::to_string(archive_block_size_max));
        const uint32_t stored = type == block_rle ? 1 : block_size;
        if (size - offset - block_header_size < stored)
            return fault(offset, "the archive ends inside " + name + " (" +
                                     std::to_string(stored - (size - offset - block_header_size)) + " of its " +
                                     std::to_string(stored) + " bytes missing)");
        if (!read(offset + block_header_size, block.data() + block_header_size, stored)) return unreadable;
        if (archive_error error = decode(block.data(), block_header_size + stored, offset, name)) return error;
        offset += block_header_size + stored;
        if (last) break;
    }

    if (parser.state != record_parser::done) return fault(offset, unfinished(parser));
    // Only the trailer follows the frame: 7 zero bytes, then the resource's size minus 8.
    if (size - offset != archive_trailer_size)
        return fault(offset, "the frame is followed by " + std::to_string(size - offset) + " bytes, not by the " +
                                 std::to_string(archive_trailer_size) + "-byte trailer");
    uint8_t trailer[archive_trailer_size];
    if (!read(offset, trailer, sizeof trailer)) return unreadable;
    uint8_t expected[archive_trailer_size] = {};
    archive_store_le(expected + archive_trailer_zeros, size - 8, archive_size_field_size);
    for (uint32_t i = 0; i < archive_trailer_size; ++i)
        if (trailer[i] != expected[i])
            return fault(offset + i, "the trailer is " + hex_bytes(trailer, sizeof trailer) + ", not " +
                                         hex_bytes(expected, sizeof expected));
    if (decoded) *decoded = digest.result();
    return {};
}

}  // namespace tovras

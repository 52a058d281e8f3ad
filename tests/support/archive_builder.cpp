// Archive resources made by hand for the tests and the fuzzer's seeds.
#include "tests/support/archive_builder.h"

#include <zstd.h>

#include <algorithm>  // std::max
#include <cstdint>    // uint64_t
#include <cstdio>     // std::snprintf
#include <stdexcept>  // std::runtime_error

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tovras_test {

// The trailer's last field: the 64-bit offset that follows the zero bytes.
constexpr size_t trailer_value_size = archive_trailer_size - archive_trailer_zeros;
// Bytes in the header before each zstd block, a little-endian number whose bit 0 marks the last
// block, bits 1 and 2 give the type and the other 21 bits the size.
constexpr size_t block_header_size = 3;

static void append_le(std::string& out, uint64_t value, size_t bytes) {
    uint8_t stored[sizeof value];
    archive_store_le(stored, value, static_cast<uint32_t>(bytes));
    out.append(reinterpret_cast<const char*>(stored), bytes);
}

// Names are not checked. An empty one leaves just its zero unit, which parse_records takes for the
// end marker.
std::string record_stream(const std::vector<payload_file>& files, bool end_marker) {
    std::string out;
    for (const payload_file& file : files) {
        for (char16_t unit : file.name) append_le(out, unit, sizeof unit);
        append_le(out, 0, sizeof(char16_t));
        append_le(out, file.content.size(), archive_size_field_size);
        out += file.content;
    }
    if (end_marker) append_le(out, 0, archive_end_marker_size);
    return out;
}

// The other overload throws on a zstd error, so the context made here is freed on both ways out.
std::string compress_frame(const std::string& stream, int level) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    try {
        std::string frame = compress_frame(context, stream, level);
        ZSTD_freeCCtx(context);
        return frame;
    } catch (...) {
        ZSTD_freeCCtx(context);
        throw;
    }
}

std::string compress_frame(ZSTD_CCtx* context, const std::string& stream, int level) {
    // Must come before the parameters are set, since it clears them along with any frame left half
    // done in a reused context.
    ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, archive_window_log);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0);
    std::string out;
    std::string chunk(ZSTD_CStreamOutSize(), '\0');
    // Fed as a stream, so the size is never known to the encoder.
    ZSTD_inBuffer input{stream.data(), stream.size(), 0};
    ZSTD_EndDirective mode = ZSTD_e_continue;
    for (;;) {
        // An empty stream gets here on the first turn, so an empty frame is still written. Once
        // the input is emptied this stays true, and the mode remains ZSTD_e_end until the loop
        // ends.
        if (input.pos == input.size) {
            mode = ZSTD_e_end;
            input = ZSTD_inBuffer{nullptr, 0, 0};
        }
        ZSTD_outBuffer output{chunk.data(), chunk.size(), 0};
        size_t left = ZSTD_compressStream2(context, &output, &input, mode);
        if (ZSTD_isError(left)) throw std::runtime_error(ZSTD_getErrorName(left));
        out.append(chunk.data(), output.pos);
        // Under ZSTD_e_end the result is the number of bytes still held in the encoder, so 0 means
        // the frame is whole. Under ZSTD_e_continue a 0 does not mean that, hence both tests.
        if (mode == ZSTD_e_end && left == 0) break;
    }
    return out;
}

// Five bytes in a last block give 5 << 3 | 1 = 41, written 29 00 00.
std::string raw_block_header(size_t size, bool last) {
    std::string out;
    append_le(out, (size << 3) | (last ? 1 : 0), block_header_size);  // block type 0: raw
    return out;
}

std::string frame_header(unsigned window_log) {
    // The magic number and the descriptor as the archive has them; the window
    // descriptor, its last byte, is the given one.
    std::string out(reinterpret_cast<const char*>(archive_frame_header), archive_frame_header_size - 1);
    // The exponent sits in the upper five bits and counts from 10, the smallest log that can be
    // written: a window log of 20 gives 10 << 3 = 0x50.
    out.push_back(static_cast<char>((window_log - 10) << 3));  // no mantissa
    return out;
}

// The size field holds the repeat count, not the bytes that follow. Four copies in a last block
// give 32 | 2 | 1 = 35, written 23 00 00, then the byte.
std::string rle_block(char byte, size_t size, bool last) {
    std::string out;
    append_le(out, (size << 3) | (1 << 1) | (last ? 1 : 0), block_header_size);
    out.push_back(byte);
    return out;
}

// The loop body runs at least once, so an empty stream still gets one empty last block. Ten bytes
// with a block size of 4 become blocks of 4, 4 and 2. The block size must not be 0 for a stream
// with content, or `at` would never advance.
std::string raw_block_frame(const std::string& stream, size_t block_size, unsigned window_log) {
    std::string out = frame_header(window_log);
    size_t at = 0;
    do {
        size_t size = stream.size() - at < block_size ? stream.size() - at : block_size;
        out += raw_block_header(size, at + size == stream.size());
        out += stream.substr(at, size);
        at += size;
    } while (at < stream.size());
    return out;
}

// Expects a frame header of archive_frame_header_size bytes, as frame_header makes. A block whose
// header is whole is listed even if its content is cut off.
std::vector<size_t> frame_block_offsets(const std::string& frame) {
    std::vector<size_t> offsets;
    for (size_t at = archive_frame_header_size; at + block_header_size <= frame.size();) {
        uint32_t header = static_cast<unsigned char>(frame[at]) | static_cast<unsigned char>(frame[at + 1]) << 8 |
                          static_cast<unsigned char>(frame[at + 2]) << 16;
        offsets.push_back(at);
        uint32_t kind = header >> 1 & 3, size = header >> 3;
        // A raw block of size 5 moves on by 8 bytes, an RLE block of size 5 by 4.
        at += block_header_size + (kind == 1 ? 1 : size);  // an RLE block holds its one byte
        if (header & 1) break;
    }
    return offsets;
}

// The size must count the trailer itself: a resource of 100 bytes stores 92.
std::string archive_trailer(size_t resource_size) {
    std::string out(archive_trailer_zeros, '\0');
    append_le(out, resource_size - trailer_value_size, trailer_value_size);
    return out;
}

std::string archive_resource(const std::string& frame, bool trailer) {
    std::string out = std::string(archive_signature, archive_signature_size) + frame;
    // The size is taken before anything is appended, so the trailer's own length is added to reach
    // the whole resource.
    if (trailer) out += archive_trailer(out.size() + archive_trailer_size);
    return out;
}

// A linear congruential generator, wrapping at 32 bits. Bits 16 to 23 are used because the lowest
// bits of such a generator repeat after short periods. Seed 0 starts from state 1, and its first
// byte is 0xC6.
std::string patterned_bytes(size_t size, unsigned seed) {
    std::string out(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        out[i] = static_cast<char>(state >> 16);
    }
    return out;
}

}  // namespace tovras_test

namespace tovras_test {

// The order and widths of these fields must agree with seal_hash_offset and seal_key_offset, by
// which the text functions below find the hashes.
std::string stream_seal(const std::string& stream, uint16_t version, uint16_t mode) {
    std::string seal(seal_tag, seal_tag_size);
    append_le(seal, version, 2);
    append_le(seal, mode, 2);
    append_le(seal, stream.size(), 8);
    append_le(seal, XXH64(stream.data(), stream.size(), 0), 8);
    // The canonical form is big-endian, unlike the XXH64 before it, so the key's bytes are already
    // in the order in which they are shown.
    XXH128_canonical_t key;
    XXH128_canonicalFromHash(&key, XXH3_128bits(stream.data(), stream.size()));
    seal.append(reinterpret_cast<const char*>(key.digest), sizeof key.digest);
    return seal;
}

// A given `name_units` changes just the length field; the whole name is still written, so the two
// can disagree.
std::string cache_record(const std::u16string& name, uint16_t longest_units, uint16_t main_units, uint16_t version,
                         int name_units) {
    std::string record(cache_record_tag, cache_record_tag_size);
    append_le(record, version, 2);
    append_le(record, longest_units, 2);
    append_le(record, main_units, 2);
    append_le(record, name_units < 0 ? name.size() : static_cast<size_t>(name_units), 2);
    for (char16_t unit : name) append_le(record, unit, sizeof unit);
    return record;
}

// Lengths are in UTF-16 units without the zero unit. Names of 5 and 9 units give a main length of
// 5 and a longest of 9; an empty list gives 0 for both.
std::string files_cache_record(const std::vector<payload_file>& files, const std::u16string& name) {
    size_t longest = 0;
    for (const payload_file& file : files) longest = std::max(longest, file.name.size());
    const size_t main = files.empty() ? 0 : files.front().name.size();
    return cache_record(name, static_cast<uint16_t>(longest), static_cast<uint16_t>(main));
}

std::string program_record(uint16_t name_units, uint16_t version) {
    std::string record(program_record_tag, program_record_tag_size);
    append_le(record, version, 2);
    append_le(record, name_units, 2);
    return record;
}

static std::string hex(const std::string& bytes) {
    std::string text;
    // Unsigned, so that a byte such as 0xFF prints as two digits and is not sign-extended.
    for (unsigned char byte : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// Reverses the stored bytes so that the highest digit comes first: 01 02 up to 08 reads
// 0807060504030201.
std::string seal_xxh64_text(const std::string& seal) {
    const std::string little_endian = seal.substr(seal_hash_offset, 8);
    return hex(std::string(little_endian.rbegin(), little_endian.rend()));
}

std::string seal_key_text(const std::string& seal) { return hex(seal.substr(seal_key_offset, seal_key_size)); }

}  // namespace tovras_test

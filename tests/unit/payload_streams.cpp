// Making archive payloads for the tests and the fuzzer's seeds.
#include "tests/unit/payload_streams.h"

#include <zstd.h>

#include <cstdint>
#include <stdexcept>

// The low byte goes out first: append_le(out, 0x0102, 2) appends 02 01. `bytes` may be 8 at most,
// since shifting a 64-bit value by 64 is undefined.
static void append_le(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

std::string record_stream(const std::vector<payload_file>& files, bool end_marker) {
    std::string out;
    for (const payload_file& file : files) {
        // An empty name would put the zero unit first, which read_entry_name takes for the end
        // marker.
        for (char16_t unit : file.name) append_le(out, unit, 2);
        append_le(out, 0, 2);
        append_le(out, file.content.size(), 8);
        out += file.content;
    }
    if (end_marker) append_le(out, 0, 2);
    return out;
}

std::string compress_frame(const std::string& stream, int level) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 27);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0);
    std::string out;
    std::string chunk(ZSTD_CStreamOutSize(), '\0');
    // Fed as a stream, so the size is never known to the encoder.
    ZSTD_inBuffer input{stream.data(), stream.size(), 0};
    // ZSTD_e_end waits until the input is used up: given together with the whole stream in the
    // first call, it would tell the encoder the size.
    ZSTD_EndDirective mode = ZSTD_e_continue;
    for (;;) {
        if (input.pos == input.size) {
            mode = ZSTD_e_end;
            input = ZSTD_inBuffer{nullptr, 0, 0};
        }
        ZSTD_outBuffer output{chunk.data(), chunk.size(), 0};
        size_t left = ZSTD_compressStream2(context, &output, &input, mode);
        if (ZSTD_isError(left)) throw std::runtime_error(ZSTD_getErrorName(left));
        out.append(chunk.data(), output.pos);
        // While ending, a result of 0 means that the frame is completely flushed; until then
        // another round with an emptied chunk is needed.
        if (mode == ZSTD_e_end && left == 0) break;
    }
    ZSTD_freeCCtx(context);
    return out;
}

std::string raw_block_header(size_t size, bool last) {
    std::string out;
    // Bit 0 marks the last block and the size starts at bit 3: a last block of 5 bytes gives 41,
    // written 29 00 00.
    append_le(out, (size << 3) | (last ? 1 : 0), 3);  // block type 0: raw
    return out;
}

std::string frame_header(unsigned window_log) {
    std::string out("\x28\xB5\x2F\xFD", 4);
    out.push_back('\0');                                      // no content size, no checksum
    out.push_back(static_cast<char>((window_log - 10) << 3));  // no mantissa
    return out;
}

std::string rle_block(char byte, size_t size, bool last) {
    std::string out;
    append_le(out, (size << 3) | (1 << 1) | (last ? 1 : 0), 3);
    out.push_back(byte);
    return out;
}

std::string raw_block_frame(const std::string& stream, size_t block_size, unsigned window_log) {
    std::string out = frame_header(window_log);
    size_t at = 0;
    // The body runs once even for an empty stream, which gives one empty last block. 5 bytes cut
    // by 2 give blocks of 2, 2 and 1. A block_size of 0 would leave `at` standing still.
    do {
        size_t size = stream.size() - at < block_size ? stream.size() - at : block_size;
        out += raw_block_header(size, at + size == stream.size());
        out += stream.substr(at, size);
        at += size;
    } while (at < stream.size());
    return out;
}

std::string archive_trailer(size_t resource_size) {
    std::string out(7, '\0');
    append_le(out, resource_size - 8, 8);
    return out;
}

std::string archive_resource(const std::string& frame, bool trailer) {
    std::string out = "JOR" + frame;
    // 15 is the trailer's own length, 7 + 8: a frame of 10 bytes makes 13 before it, a resource of
    // 28 and a stored value of 20.
    if (trailer) out += archive_trailer(out.size() + 15);
    return out;
}

std::string patterned_bytes(size_t size, unsigned seed) {
    std::string out(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        // Taken from bits 16 to 23, because the lowest bits of such a generator repeat after a few
        // steps.
        out[i] = static_cast<char>(state >> 16);
    }
    return out;
}

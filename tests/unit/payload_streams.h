// Making archive payloads for the tests and the fuzzer's seeds: the
// decompressed record stream of a list of files, the zstd frame around it
// (compressed, or of raw blocks of chosen sizes) and the resource bytes.
#pragma once

#include <string>
#include <vector>

struct payload_file {
    std::u16string name;  // '\' separated, below the unpack directory
    std::string content;
};

// The records: each name's UTF-16 units little-endian and its zero unit, the
// 64-bit little-endian size, the content; then the end marker, unless left off.
std::string record_stream(const std::vector<payload_file>& files, bool end_marker = true);

// One frame as the archive writer makes it: window log 27, no content size, no
// checksum (header 28 B5 2F FD 00 88).
std::string compress_frame(const std::string& stream, int level = 3);

// One frame of raw blocks holding `stream` cut into blocks of at most
// `block_size` bytes (131072 at most), with the given window log.
std::string raw_block_frame(const std::string& stream, size_t block_size = 131072, unsigned window_log = 27);

// The frame's first 6 bytes: magic number, descriptor 0 (no content size,
// no checksum), window descriptor.
std::string frame_header(unsigned window_log = 27);
// A raw block's 3-byte header.
std::string raw_block_header(size_t size, bool last);
// An RLE block: `size` copies of one byte from 4 bytes of input.
std::string rle_block(char byte, size_t size, bool last);

// The trailer behind a frame in a resource of `resource_size` bytes: 7 zero
// bytes and resource_size - 8 as 64-bit little-endian.
std::string archive_trailer(size_t resource_size);

// "JOR", the frame and, unless left off, the trailer.
std::string archive_resource(const std::string& frame, bool trailer = true);

// A content of `size` bytes in which a byte out of place shows.
std::string patterned_bytes(size_t size, unsigned seed = 1);

// Archive resources made by hand for the tests and the fuzzer's seeds: the
// decompressed record stream of a list of files, the zstd frame around it
// (compressed, or of raw blocks of chosen sizes), its pieces for damaged
// frames, and the resource bytes. The layout is payload/archive_format.h's.
#pragma once

#include <cstddef>  // size_t
#include <cstdint>  // uint16_t
#include <string>   // std::string, std::u16string
#include <vector>   // std::vector

#include "payload/archive_format.h"

struct ZSTD_CCtx_s;  // zstd.h's ZSTD_CCtx

namespace tovras_test {

struct payload_file {
    std::u16string name;  // '\' separated, below the unpack directory
    std::string content;
};

// Answers the records of `files`: each name's UTF-16 units little-endian and
// its zero unit, the 64-bit little-endian size, the content; then the end
// marker, unless left off.
std::string record_stream(const std::vector<payload_file>& files, bool end_marker = true);

// Answers `stream` in one frame as the archive writer makes it: the
// archive's window, no content size, no checksum (the header
// archive_frame_header). Throws std::runtime_error when zstd refuses.
std::string compress_frame(const std::string& stream, int level = 3);
// The same with a context of the caller's, reset first; one kept for many
// frames spares the encoder's window for each.
std::string compress_frame(ZSTD_CCtx_s* context, const std::string& stream, int level = 3);

// Answers one frame of raw blocks holding `stream` cut into blocks of at most
// `block_size` bytes (archive_block_size_max at most), with the given window
// log. Neither is checked: a frame a decoder refuses is a test's to make.
std::string raw_block_frame(const std::string& stream, size_t block_size = archive_block_size_max,
                            unsigned window_log = archive_window_log);

// Answers a frame's header: magic number, descriptor 0 (no content size, no
// checksum), the descriptor of the given window.
std::string frame_header(unsigned window_log = archive_window_log);
// Answers a raw block's 3-byte header.
std::string raw_block_header(size_t size, bool last);
// Answers an RLE block: `size` copies of one byte, from 4 bytes of input.
std::string rle_block(char byte, size_t size, bool last);
// Answers where each block header of `frame` begins, walking the headers up
// to the last block or the frame's end; to damage a chosen block.
std::vector<size_t> frame_block_offsets(const std::string& frame);

// Answers the trailer behind a frame in a resource of `resource_size` bytes:
// the zero bytes, then the offset of the trailer's last field
// (resource_size - 8) as 64-bit little-endian.
std::string archive_trailer(size_t resource_size);

// Answers the resource: the signature, the frame and, unless left off, the
// trailer.
std::string archive_resource(const std::string& frame, bool trailer = true);

// Answers the seal of the decoded record stream `stream`, laid out as the
// format says, its hashes computed here with xxHash (not by the packer's
// code). `version` and `mode` may be set to ones the launcher refuses.
std::string stream_seal(const std::string& stream, uint16_t version = seal_version, uint16_t mode = seal_mode_per_run);

// Answers the seal's XXH64 and content key as the packer shows them, in
// hexadecimal; the seal is one that stream_seal made.
std::string seal_xxh64_text(const std::string& seal);
std::string seal_key_text(const std::string& seal);

// Answers a cache record laid out as the format says: the tag, `version`,
// the two lengths, the name's length `name_units` (`name`'s own unless
// given) and the name. Any of them may be set to ones the launcher refuses.
std::string cache_record(const std::u16string& name, uint16_t longest_units, uint16_t main_units,
                         uint16_t version = cache_record_version, int name_units = -1);

// Answers the cache record of `files` (the first the main library) for the
// folder `name`, its lengths counted here.
std::string files_cache_record(const std::vector<payload_file>& files, const std::u16string& name);

// Answers a program record laid out as the format says: the tag, `version`
// and the program's name length `name_units`; either may be set to one the
// launcher refuses.
std::string program_record(uint16_t name_units, uint16_t version = program_record_version);

// Answers a content of `size` bytes in which a byte out of place shows.
std::string patterned_bytes(size_t size, unsigned seed = 1);

}  // namespace tovras_test

// The archive resource, byte by byte: the one definition of its layout that
// the launcher, the writer, the listing and the tests all include. It
// includes nothing of the project, so that the host tools may take it alone.
//
//   "JOR" | one zstd frame of entry records | trailer
//
// Decompressed, the frame is a run of entry records (the name in UTF-16LE
// units with a zero unit after it, an unsigned 64-bit little-endian size,
// the content) closed by the end marker, an empty name. The trailer is 7
// zero bytes and then the resource's size minus 8, unsigned 64-bit
// little-endian; the launcher never reads it.
#pragma once

#include <cstdint>  // uint8_t, uint32_t

// The resource: type RT_RCDATA, this integer id, language neutral.
inline constexpr uint32_t archive_resource_id = 27;
inline constexpr uint32_t archive_resource_type = 10;  // RT_RCDATA

inline constexpr char archive_signature[] = "JOR";
inline constexpr uint32_t archive_signature_size = 3;

// The frame: the zstd magic number, a header descriptor without content
// size, checksum or dictionary, and a window of 2^27 bytes; a reader refuses
// a larger window.
inline constexpr uint8_t archive_frame_header[] = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x88};
inline constexpr uint32_t archive_frame_header_size = sizeof archive_frame_header;
inline constexpr uint32_t archive_window_log = 27;
// The largest block's decompressed size.
inline constexpr uint32_t archive_block_size_max = 131072;

// A name's longest length in UTF-16 units, without its terminating zero unit.
inline constexpr uint32_t archive_name_max_units = 1023;
// The end marker: one zero unit where the next name would begin.
inline constexpr uint32_t archive_end_marker_size = 2;
inline constexpr uint32_t archive_size_field_size = 8;

// The trailer: archive_trailer_zeros zero bytes, then the 64-bit value.
inline constexpr uint32_t archive_trailer_size = 15;
inline constexpr uint32_t archive_trailer_zeros = 7;

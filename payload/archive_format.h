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

// The seal: a resource of its own beside the archive (type RT_RCDATA, this
// id, language neutral), written by the packer and never read as part of
// the archive, whose layout it leaves unchanged. It proves that what the
// archive decodes to is what was packed: the decoded stream, from the first
// record's first byte to the end marker's last, has this length and hash.
// Little-endian like the rest:
//
//   offset  size  field
//   0       4     tag "TVSL"
//   4       2     format version, 1
//   6       2     mode: 0, a new directory for every run; others are refused
//   8       8     the decoded stream's length in bytes
//   16      8     its XXH64, seed 0
//   24      16    the content key: its XXH3-128, seed 0, in xxHash's
//                 canonical form (big-endian, high half first)
//
// A seal of any other size, tag, version or mode is refused, as a stream
// that decodes to other bytes is.
inline constexpr uint32_t seal_resource_id = 28;
inline constexpr char seal_tag[] = "TVSL";
inline constexpr uint32_t seal_tag_size = 4;
inline constexpr uint32_t seal_version_offset = 4;
inline constexpr uint16_t seal_version = 1;
inline constexpr uint32_t seal_mode_offset = 6;
inline constexpr uint16_t seal_mode_per_run = 0;
inline constexpr uint32_t seal_length_offset = 8;
inline constexpr uint32_t seal_hash_offset = 16;
inline constexpr uint32_t seal_key_offset = 24;
inline constexpr uint32_t seal_key_size = 16;
inline constexpr uint32_t seal_size = 40;

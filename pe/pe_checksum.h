// The PE image checksum (the optional header's CheckSum field): a 16-bit
// sum with end-around carry over the file read as little-endian words, the
// field itself taken as zero, plus the file's length.
#pragma once

#include <cstddef>  // size_t
#include <cstdint>  // uint8_t, uint32_t, uint64_t

namespace tovras {

struct pe_checksum {
    uint32_t sum = 0;          // folded to 16 bits after every word
    uint64_t length = 0;       // bytes added so far
    uint64_t field_offset = 0; // file offset of the CheckSum field, added as zero
};

// Adds the next `count` bytes of the file, in file order, in any chunks.
void add_checksum_bytes(pe_checksum& state, const uint8_t* bytes, size_t count);

// Answers the value for the CheckSum field once every byte has been added
// (an odd last byte counts as a word with a zero high byte).
uint32_t finish_checksum(const pe_checksum& state);

}  // namespace tovras

/*
 * Sums a file's bytes chunk by chunk, keeping sum and length in the caller's state between calls,
 * and finally folds the sum and adds the length.
 */
#include "pe/pe_checksum.h"

namespace tovras {

void add_checksum_bytes(pe_checksum& s, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // Parity follows the file position, so a chunk may end inside a word.
        const uint64_t at = s.length + i;
        const bool in_field = at >= s.field_offset && at < s.field_offset + 4;
        const uint32_t value = in_field ? 0u : bytes[i];
        s.sum += (at & 1) != 0 ? value << 8 : value;
        // Fold only after the high byte: a word is added whole.
        if ((at & 1) != 0) s.sum = (s.sum & 0xFFFF) + (s.sum >> 16);
    }
    s.length += count;
}

uint32_t finish_checksum(const pe_checksum& s) {
    uint32_t sum = s.sum;
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + s.length);
}

}  // namespace tovras

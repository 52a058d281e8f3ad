// A reader of whole archive resources for the tests, apart from the
// launcher's: it decodes with libzstd the way the launcher does, with
// windows of up to 2^archive_window_log bytes, and checks what the launcher
// never looks at.
#pragma once

#include <cstddef>  // size_t
#include <cstdint>  // uint64_t
#include <string>   // std::string, std::u16string
#include <vector>   // std::vector

namespace tovras_test {

struct decoded_entry {
    std::u16string name;
    std::string content;
    size_t name_offset = 0;  // where the name starts in the decompressed stream
};

struct decoded_archive {
    std::string error;  // "" when the resource is well formed
    std::vector<decoded_entry> entries;
    size_t frame_size = 0;       // L: the bytes of the zstd frame
    uint64_t trailer_value = 0;  // the trailer's last field
};

// Reads a whole resource the way the launcher does, and checks what the
// launcher never looks at: the frame ends exactly before a 15-byte trailer
// of 7 zero bytes and S - 8, and nothing follows the end marker. A resource
// that is not so answers the first fault in `error`, with what was read
// before it.
decoded_archive decode_archive(const std::string& resource);

}  // namespace tovras_test

// The one reader of archive resources on the host, under --list, --verify
// and --extract: the signature, the frame's header, each block, the entry
// records and the trailer, checked as the writer makes them. A fault is
// told with the offset in the resource where it lies (the block that holds
// it, for what the blocks decode to).
#pragma once

#include <cstddef>     // size_t
#include <cstdint>     // uint8_t, uint64_t
#include <functional>  // std::function
#include <string>      // std::u16string

#include "archive/archive_error.h"
#include "archive/archive_seal.h"

namespace tovras {

// Reads `count` bytes at `offset` of the resource into `out`; answers false
// when they cannot be read.
using resource_reader = std::function<bool(uint64_t offset, void* out, size_t count)>;

// What a read hands on. Either member may be empty. A failure they answer
// ends the read: kind damaged becomes a fault at the current block, any
// other kind is answered as it is.
struct archive_visitor {
    // An entry's record: its number from 1, its name's units, its size.
    std::function<archive_error(uint64_t number, const std::u16string& name, uint64_t size)> on_entry;
    // The next `count` bytes of the last entry's content.
    std::function<archive_error(const uint8_t* bytes, size_t count)> on_content;
};

// Reads the `size`-byte resource that `read` gives, whole, handing entries
// and contents to `visitor`; `decoded` (optional) receives the digest of
// what the frame decodes to, for its seal. Fails with kind damaged and the
// text "fault at offset N of the archive: WHAT" at the first fault, kind
// input when `read` fails, kind compression when zstd cannot start.
archive_error read_archive(const resource_reader& read, uint64_t size, const archive_visitor& visitor,
                           archive_digest* decoded = nullptr);

}  // namespace tovras

// Reading an archive resource back: its entries' names and sizes in archive
// order, for tovras-pack --list. The resource's bytes come from the caller,
// who knows where they lie (in a packed executable, in a file).
#pragma once

#include <cstddef>     // size_t
#include <cstdint>     // uint64_t
#include <functional>  // std::function
#include <string>      // std::string

#include "archive/archive_error.h"

namespace tovras {

struct archive_totals {
    uint64_t files = 0;
    uint64_t bytes = 0;          // content bytes of all entries
    uint64_t archive_bytes = 0;  // size of the resource
};

// Reads `count` bytes at `offset` of the resource into `out`; answers false
// when they cannot be read.
using resource_reader = std::function<bool(uint64_t offset, void* out, size_t count)>;

using entry_visitor = std::function<void(const std::string& name, uint64_t size)>;

// Checks the signature of the `size`-byte resource that `read` gives and
// decodes its frame up to the end marker, calling `on_entry` with each
// entry's name (UTF-8) and size, contents counted and never kept. Fails
// with kind damaged when the resource is no well-formed archive (the
// signature, the frame, a name longer than the launcher takes, no end
// marker), kind input when `read` fails, kind compression when zstd cannot
// start.
archive_error list_archive(const resource_reader& read, uint64_t size, const entry_visitor& on_entry,
                           archive_totals& totals);

}  // namespace tovras

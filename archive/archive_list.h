// Listing an archive resource: its entries' names and sizes in archive
// order, for tovras-pack --list, through the one reader (archive_reader.h).
// The resource's bytes come from the caller, who knows where they lie (in a
// packed executable, in a file).
#pragma once

#include <cstdint>     // uint64_t
#include <functional>  // std::function
#include <string>      // std::string

#include "archive/archive_error.h"
#include "archive/archive_reader.h"

namespace tovras {

struct archive_totals {
    uint64_t files = 0;
    uint64_t bytes = 0;          // content bytes of all entries
    uint64_t archive_bytes = 0;  // size of the resource
};

using entry_visitor = std::function<void(const std::string& name, uint64_t size)>;

// Answers the visitor of a listing: each entry's name (UTF-8) and size to
// `on_entry`, counted in `totals` (both outlive it); contents are never kept.
archive_visitor listing_visitor(const entry_visitor& on_entry, archive_totals& totals);

// Reads the `size`-byte resource that `read` gives whole, calling
// `on_entry` with each entry's name (UTF-8) and size, contents counted and
// never kept. Fails as read_archive does.
archive_error list_archive(const resource_reader& read, uint64_t size, const entry_visitor& on_entry,
                           archive_totals& totals);

}  // namespace tovras

// The archive of a packed executable, for --list: found among the image's
// resources and read by the archive library's listing.
#pragma once

#include <filesystem>  // std::filesystem::path

#include "archive/archive_list.h"
#include "packer/pack_error.h"

namespace tovras {

// Finds the archive resource in `exe` and lists its entries through
// `on_entry` in archive order, with the totals. Fails with kind input and
// why the file holds no readable archive (without the path): it is no
// x86-64 PE32+ image, has no archive resource, or the archive is damaged.
pack_error list_packed_archive(const std::filesystem::path& exe, const entry_visitor& on_entry,
                               archive_totals& totals);

}  // namespace tovras

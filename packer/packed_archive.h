// The archive of a packed executable, for --list: found among the image's
// resources and read by the archive library's listing.
#pragma once

#include <cstdint>     // uint16_t
#include <filesystem>  // std::filesystem::path
#include <string>      // std::string

#include "archive/archive_list.h"
#include "packer/pack_error.h"

namespace tovras {

// Finds the archive resource in `exe` and lists its entries through
// `on_entry` in archive order, with the totals and the image's Subsystem
// (which template it was made from). Fails with kind unreadable when the
// file cannot be read, otherwise with kind input and why the file
// holds no readable archive (without the path): it is no x86-64 PE32+ image,
// has no archive resource, or the archive is damaged.
pack_error list_packed_archive(const std::filesystem::path& exe, const entry_visitor& on_entry,
                               archive_totals& totals, uint16_t& subsystem);

// Answers which template an image of `subsystem` was made from, as --list
// writes it: "windowed (subsystem 2, Windows GUI)", "console (subsystem 3,
// Windows CUI)", or for any other value "neither windowed nor console
// (subsystem N)".
std::string template_of_subsystem(uint16_t subsystem);

}  // namespace tovras

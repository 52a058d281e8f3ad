// The archive of a packed executable, for --list, --verify and --extract:
// found among the image's resources and read by the archive library's one
// reader.
#pragma once

#include <cstdint>     // uint16_t, uint64_t
#include <filesystem>  // std::filesystem::path
#include <string>      // std::string

#include "archive/archive_list.h"
#include "archive/archive_reader.h"
#include "packer/pack_error.h"
#include "pe/file_reader.h"

namespace tovras {

// The archive resource of an executable opened for reading.
struct packed_archive {
    file_reader reader;
    uint16_t subsystem = 0;  // the image's, which tells the template it was made from
    uint64_t start = 0;      // the resource's file offset
    uint64_t size = 0;
};

// Opens `exe` and finds its archive resource. Fails with kind unreadable
// (the reason alone) when it cannot be read, otherwise with kind input and
// why the file holds no archive (without the path): it is no x86-64 PE32+
// image, or has no archive resource.
pack_error open_packed_archive(const std::filesystem::path& exe, packed_archive& archive);

// Answers the reader of the resource's bytes, valid while `archive` lives.
resource_reader archive_bytes(packed_archive& archive);

// Finds the archive resource in `exe` and lists its entries through
// `on_entry` in archive order, with the totals and the image's Subsystem
// (which template it was made from). Fails with kind unreadable when the
// file cannot be read, otherwise with kind input and why the file holds no
// readable archive (without the path): as open_packed_archive, or the
// archive's first fault.
pack_error list_packed_archive(const std::filesystem::path& exe, const entry_visitor& on_entry,
                               archive_totals& totals, uint16_t& subsystem);

// Reads the archive of `exe` whole, checking every entry's name as
// --extract would. Sets `fault` to the first fault ("fault at offset N of
// the archive: ...") or to "" when it is whole. Fails as open_packed_archive
// when the file cannot be read or holds no archive.
pack_error verify_packed_archive(const std::filesystem::path& exe, std::string& fault);

// Answers which template an image of `subsystem` was made from, as --list
// writes it: "windowed (subsystem 2, Windows GUI)", "console (subsystem 3,
// Windows CUI)", or for any other value "neither windowed nor console
// (subsystem N)".
std::string template_of_subsystem(uint16_t subsystem);

}  // namespace tovras

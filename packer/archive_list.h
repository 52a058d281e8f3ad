// Reading back the archive of a packed executable: its entries' names and
// sizes in archive order, for --list.
#pragma once

#include <cstdint>     // uint64_t
#include <filesystem>  // std::filesystem::path
#include <functional>  // std::function
#include <string>      // std::string

namespace tovras {

struct archive_totals {
    uint64_t files = 0;
    uint64_t bytes = 0;          // content bytes of all entries
    uint64_t archive_bytes = 0;  // size of the resource
};

// Finds RT_RCDATA 27 in `exe`, checks the signature and decodes the frame
// up to the end marker, calling `on_entry` with each entry's name (UTF-8)
// and size. Returns "" or why the file holds no readable archive (without
// the path).
std::string list_archive(const std::filesystem::path& exe,
                         const std::function<void(const std::string& name, uint64_t size)>& on_entry,
                         archive_totals& totals);

}  // namespace tovras

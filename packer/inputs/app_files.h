// The application folder: the main library named by --main and every
// other file below the folder, as archive entries in archive order.
#pragma once

#include <filesystem>  // std::filesystem::path
#include <string>      // std::string
#include <vector>      // std::vector

#include "archive/archive_names.h"
#include "packer/inputs/exclude_pattern.h"
#include "packer/pack_error.h"

namespace tovras {

// Turns the --main argument (relative, '/' or '\' separators) into its
// archive name (backslash separators). Fails with kind input, saying why,
// when it cannot name a file inside the folder.
pack_error main_archive_name(const std::string& argument, std::string& name);

// Answers the file system path of an archive name below `dir`.
std::filesystem::path archive_name_path(const std::filesystem::path& dir, const std::string& name);

// Collects every regular file below `dir` that none of `excludes` leaves
// out (a folder left out is not entered): symbolic links to files and to
// folders inside `dir` are followed; a link that loops, leads outside
// `dir` or points to nothing, any other special file, and a name that
// Windows cannot create are refused. Entries are sorted by name (bytes of
// the UTF-8 names with backslash separators), the entry named `main_name`
// first; every entry but that one gets its size, measured here once for the
// whole pack (the main library's is that of its one read). Fails with kind
// input, the text starting with the offending path.
pack_error collect_application_files(const std::filesystem::path& dir, const std::string& main_name,
                                     std::vector<archive_entry>& entries,
                                     const std::vector<exclude_pattern>& excludes = {});

// Sorts every entry but the first (the main library) by name, the order
// collect_application_files gives: for entries added to its list.
void sort_after_main(std::vector<archive_entry>& entries);

}  // namespace tovras

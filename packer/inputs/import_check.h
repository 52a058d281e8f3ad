// The check that every DLL the main library needs, directly or through the
// DLLs that it loads, is there when it runs: beside the main library
// (letter case ignored), where the launcher's load looks first, or part of
// Windows; and the collection of those that neither has from the folders
// of --dll-path and --toolchain, into the archive beside the main library.
#pragma once

#include <string>  // std::string
#include <utility> // std::pair
#include <vector>  // std::vector

#include "archive/archive_names.h"
#include "packer/inputs/dll_folders.h"

namespace tovras {

struct import_findings {
    // One per DLL that the run would lack: missing, lying elsewhere in the
    // folder, built for another machine, or not a PE image; and one per file
    // whose import tables cannot be read. Warnings, or errors with --strict.
    std::vector<std::string> problems;
    // What the target system must have that not every Windows has (the
    // Universal C Runtime before Windows 10). Never an error.
    std::vector<std::string> notes;
    // The DLLs taken from the folders searched, in the order first met: the
    // entry beside the main library, and the folder's text for the summary.
    std::vector<std::pair<archive_entry, std::string>> collected;
};

// Walks the imports from the entry named `main_name` (the first of
// `entries`) through every DLL of `entries` beside it that it reaches, and
// through every DLL that neither they nor Windows have but a folder of
// `search` does (collected, the first folder holding it), each read once,
// so that a cycle ends. A file is read from its entry's `content` when it
// has one, at its entry's `size` when it has one; a collected DLL is
// measured as it is opened and its entry carries that size. Files are named
// by their entry names with '/' separators. Answers the findings: the files
// whose imports cannot be read as the walk meets them, then the DLLs in the
// order first met.
import_findings check_imports(const std::vector<archive_entry>& entries, const std::string& main_name,
                              const dll_folders& search = {});

}  // namespace tovras

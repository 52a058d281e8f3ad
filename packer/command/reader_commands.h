// The commands that read a packed executable: --list, --verify and
// --extract, each printing what it found and answering the exit status.
#pragma once

#include <string>  // std::string

namespace tovras {

// Lists the archive of `file` on standard output, then the template it was
// made from, what its main entry (the first) is, its seal and the totals
// (the last line).
int list_command(const std::string& file);

// Checks the archive of `file` whole and against its seal, and prints
// "FILE: ok" (saying so when there is no seal) or its first fault on
// standard output, status 1. A file that holds no archive is an error.
int verify_command(const std::string& file);

// Writes the archive of `file` into the folder `dir` and prints what it wrote.
int extract_command(const std::string& file, const std::string& dir);

}  // namespace tovras

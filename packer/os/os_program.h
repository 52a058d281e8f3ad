// Running another program and reading what it prints: the packer asks a
// compiler where its runtime DLLs lie. One implementation per platform
// (os/program_posix.cpp, os/program_win32.cpp).
#pragma once

#include <string>  // std::string
#include <vector>  // std::vector

namespace tovras {

// The separator of a list of folders as the platform's programs print it
// (a compiler's -print-search-dirs): ':' on POSIX systems, ';' on Windows.
extern const char folder_list_separator;

// Runs `program` (looked for in the folders of PATH alone when it names no
// folder; on Windows with ".exe" added as the system adds it) with
// `arguments`, no shell between, its standard error discarded, and
// collects its standard output into `output`. Answers true when it ran and
// ended with status 0; otherwise false with `why` saying what happened, in
// the same words on every platform where the case is the same ("No such
// file or directory" for a program not found, "it ended with status 1").
bool run_for_output(const std::string& program, const std::vector<std::string>& arguments, std::string& output,
                    std::string& why);

}  // namespace tovras

// The command line on Windows, where the entry point gets it in UTF-16 and
// the console shows text in its own code page: both made UTF-8, the
// encoding of the packer's names and messages, here and nowhere else.
// Only Windows has it (os/wide_arguments_win32.cpp).
#pragma once

#include <string>  // std::string
#include <vector>  // std::vector

namespace tovras {

// Sets the console's output code page to UTF-8 and answers the arguments
// of `argv` after the program name, each converted to UTF-8.
std::vector<std::string> utf8_arguments(int argc, wchar_t** argv);

}  // namespace tovras

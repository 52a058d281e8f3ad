// The check that --main names a library the launcher can call: an x86-64
// PE32+ DLL whose export table has a name `run_code`.
#pragma once

#include <filesystem>  // std::filesystem::path
#include <string>      // std::string

namespace tovras {

// Returns "" when `path` is such a library, otherwise the one reason it is
// not (without the path), e.g. "not a DLL (an executable image)".
std::string check_main_library(const std::filesystem::path& path);

}  // namespace tovras

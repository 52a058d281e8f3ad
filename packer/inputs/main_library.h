// The check that --main names a library the launcher can call: an x86-64
// PE32+ DLL whose export table has a name `run_code`.
#pragma once

#include <cstdint>     // uint8_t
#include <filesystem>  // std::filesystem::path
#include <vector>      // std::vector

#include "packer/pack_error.h"

namespace tovras {

// The declaration that the main library's run_code must have, as the
// packer's help and its refusal of a library without one show it.
inline constexpr char run_code_signature[] = "extern \"C\" __declspec(dllexport) int run_code(int argc, wchar_t** argv)";

// Reads `path` whole into `image`, the one read of the main library that
// the later steps share, and checks that it is such a library. Fails with
// kind unreadable when it cannot be read, otherwise with kind input; the
// one reason it is not (without the path), e.g. "not a DLL (an executable
// image)".
pack_error check_main_library(const std::filesystem::path& path, std::vector<uint8_t>& image);

}  // namespace tovras

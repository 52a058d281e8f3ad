// The check that --main names an entry the launcher can run: a library it
// calls, an x86-64 PE32+ DLL whose export table has a name `run_code`; or
// a program it starts, an x86-64 PE32+ executable of the Windows GUI or
// Windows CUI subsystem.
#pragma once

#include <cstdint>     // uint8_t, uint16_t
#include <filesystem>  // std::filesystem::path
#include <vector>      // std::vector

#include "packer/pack_error.h"

namespace tovras {

// The declaration that the main library's run_code must have, as the
// packer's help and its refusal of a library without one show it.
inline constexpr char run_code_signature[] = "extern \"C\" __declspec(dllexport) int run_code(int argc, wchar_t** argv)";

enum class main_kind {
    library,  // loaded, and its run_code called
    program,  // started in a process of its own
};

// What the main entry is, as its image says.
struct main_entry {
    main_kind kind = main_kind::library;
    uint16_t subsystem = 0;  // its optional header's (a program's is GUI or CUI)
};

// Reads `path` whole into `image`, the one read of the main entry that the
// later steps share, and checks that it is a library or a program that the
// launcher can run, which `entry` receives. A DLL is a library, whatever it
// is named, and an executable image a program; a name that says the other
// (a DLL named .exe, an executable named .dll) is refused. Fails with kind
// unreadable when it cannot be read, otherwise with kind input; the one
// reason it cannot be run (without the path), e.g. "a 32-bit program
// (machine 0x014c, x86): ...".
pack_error check_main_entry(const std::filesystem::path& path, std::vector<uint8_t>& image, main_entry& entry);

}  // namespace tovras

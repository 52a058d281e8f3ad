// Minimal DLL and program images made by hand, byte for byte: one section
// holding an export table with run_code (a DLL's), an import directory and
// a delay-import directory as Microsoft's linker lays them out (the mingw
// linker writes no delay-import directory), and for resources a second
// section laid out by the PE library. The import check's tests build the
// import graphs they need with it, and patch its tables at the offsets it
// answers; the tests of a program main build the programs they pack.
#pragma once

#include <cstdint>  // uint8_t, uint16_t, uint32_t
#include <string>   // std::string
#include <vector>   // std::vector

#include "pe/pe_resources.h"
#include "tests/support/files.h"

namespace tovras_test {

struct dll_plan {
    uint16_t machine = 0x8664;  // 0x014C (x86) makes a PE32 image, any other a PE32+ one
    std::vector<std::string> imports = {};
    std::vector<std::string> delay_imports = {};
    // A program instead of a DLL: an executable image without exports, of
    // this subsystem (3, Windows CUI; 2, Windows GUI).
    bool program = false;
    uint16_t subsystem = 3;
    // The image's resources, in a section of their own (none without them).
    std::vector<tovras::resource_leaf> resources = {};
};

struct built_dll {
    std::vector<uint8_t> bytes;
    uint32_t import_table = 0;     // file offset of the first import descriptor (20 bytes each)
    uint32_t delay_table = 0;      // of the first delay-load descriptor (32 bytes each)
    uint32_t directories = 0;      // of the data directories (8 bytes each)
    uint32_t section_end = 0;      // file offset where the section's raw data ends
    std::vector<uint32_t> names;   // file offsets of the DLL names, imports then delay imports
};

// Answers the image of `plan`: a DLL exporting run_code (or a program),
// with an import descriptor per name of `imports` and a delay-load
// descriptor per name of `delay_imports`, each importing one function, and
// its resources.
built_dll build_dll(const dll_plan& plan);

// Answers a language-neutral resource leaf of `type` and `id` holding `bytes`.
tovras::resource_leaf resource(uint16_t type, uint16_t id, const std::string& bytes, uint16_t language = 0);

// Writes the plan's image at `path`, in a folder to pack.
void write_dll(const fs::path& path, const dll_plan& plan);

}  // namespace tovras_test

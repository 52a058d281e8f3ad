// Minimal DLL images made by hand, byte for byte: one section holding an
// export table with run_code, an import directory and a delay-import
// directory as Microsoft's linker lays them out (the mingw linker writes no
// delay-import directory). The import check's tests build the import graphs
// they need with it, and patch its tables at the offsets it answers.
#pragma once

#include <cstdint>  // uint8_t, uint16_t, uint32_t
#include <string>   // std::string
#include <vector>   // std::vector

#include "tests/support/files.h"

namespace tovras_test {

struct dll_plan {
    uint16_t machine = 0x8664;  // 0x014C (x86) makes a PE32 image, any other a PE32+ one
    std::vector<std::string> imports;
    std::vector<std::string> delay_imports;
};

struct built_dll {
    std::vector<uint8_t> bytes;
    uint32_t import_table = 0;     // file offset of the first import descriptor (20 bytes each)
    uint32_t delay_table = 0;      // of the first delay-load descriptor (32 bytes each)
    uint32_t directories = 0;      // of the data directories (8 bytes each)
    uint32_t section_end = 0;      // file offset where the section's raw data ends
    std::vector<uint32_t> names;   // file offsets of the DLL names, imports then delay imports
};

// Answers the image of `plan`: a DLL exporting run_code, with an import
// descriptor per name of `imports` and a delay-load descriptor per name of
// `delay_imports`, each importing one function.
built_dll build_dll(const dll_plan& plan);

// Writes the plan's image at `path`, in a folder to pack.
void write_dll(const fs::path& path, const dll_plan& plan);

}  // namespace tovras_test

// The DLLs that an image imports: the names in its import directory (data
// directory 1) and its delay-import directory (data directory 13). Only the
// names are read, never the thunks, so that the reader serves images of any
// machine whose headers it can read.
#pragma once

#include <string>  // std::string
#include <vector>  // std::vector

#include "pe/file_reader.h"
#include "pe/pe_error.h"
#include "pe/pe_image.h"

namespace tovras {

inline constexpr unsigned directory_import = 1;
inline constexpr unsigned directory_delay_import = 13;

struct pe_import {
    std::string dll;       // as the table spells it, e.g. "KERNEL32.dll"
    bool delayed = false;  // from the delay-import directory
};

// Reads the imported DLL names, those of the import directory first, each
// table in its order. Fails with kind damaged ("damaged import directory
// (descriptor 2 lies outside the file)", "damaged delay-import directory
// (the name of descriptor 0 is longer than 256 bytes)", ...) when a
// descriptor or a name lies outside the file, or a name is missing, empty,
// too long or unended.
pe_error read_imported_dlls(file_reader& reader, const pe_headers& headers, std::vector<pe_import>& imports);

}  // namespace tovras

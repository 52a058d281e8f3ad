// The folders that DLLs the application folder lacks are collected from:
// those of --dll-path, in the order given, then those of the compiler named
// by --toolchain, as the compiler itself reports them.
#pragma once

#include <filesystem>  // std::filesystem::path
#include <map>         // std::map
#include <string>      // std::string
#include <vector>      // std::vector

#include "packer/pack_error.h"

namespace tovras {

struct dll_folder {
    std::filesystem::path path;
    std::string text;  // as messages show it
};

// A file of a folder, found by its name with letter case ignored.
struct folder_file {
    std::filesystem::path source;
    std::string name;    // as the folder spells it
    size_t folder = 0;   // index into the folders
};

struct dll_folders {
    std::vector<dll_folder> folders;
    std::map<std::string, folder_file> files;  // by compare form; the first folder that holds a name
};

// Adds the folder `argument` of --dll-path. Fails with kind input when it
// is no folder.
pack_error add_dll_path(dll_folders& search, const std::string& argument);

// The DLLs whose folders a compiler is asked for (-print-file-name): the C++
// standard library, the GCC runtime and the POSIX threads of mingw-w64.
extern const char* const toolchain_runtime_dlls[3];

// Adds the folders of the runtime DLLs of `compiler` (the one that built
// the application): those where it finds toolchain_runtime_dlls, then its
// library folders (-print-search-dirs), each once and only when it exists.
// Fails with kind input, naming the compiler, when it cannot be run or
// names no folder.
pack_error add_toolchain_folders(dll_folders& search, const std::string& compiler);

// Lists the regular files of every folder into `search.files`, the first
// folder winning a name that several hold. Fails with kind input when a
// folder cannot be read.
pack_error index_dll_folders(dll_folders& search);

}  // namespace tovras

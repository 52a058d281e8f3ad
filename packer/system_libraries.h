// Which DLL names Windows itself provides: those of mingw-w64's import
// libraries for Windows (the table generated at build time by
// system_libraries.cmake, with the runtimes that Windows does not ship left
// out), and every api-ms-win-* and ext-ms-* api set.
#pragma once

#include <string_view>  // std::string_view

namespace tovras {

enum class system_library {
    no,             // not part of Windows
    windows,        // part of every Windows the launcher runs on
    universal_crt,  // ucrtbase.dll and api-ms-win-crt-*: part of Windows from Windows 10 on, an update before
};

// Answers which `dll` (a file name, letter case ignored) is.
system_library classify_system_library(std::string_view dll);

}  // namespace tovras

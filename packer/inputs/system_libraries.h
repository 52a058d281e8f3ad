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

// Whose runtime a DLL that Windows does not have belongs to, which says
// what the user must do about it.
enum class runtime_family {
    other,
    visual_cpp,  // the Visual C++ runtimes (msvcp*, vcruntime*, msvcr<digits>, concrt*, vcomp*, ...): installed
                 // on the target by Microsoft's redistributable, or shipped
    mingw,       // the runtimes of GCC and mingw-w64 (libstdc++, libgcc_s, libwinpthread, ...): shipped
};

// Answers the family of `dll` (a file name, letter case ignored).
runtime_family runtime_family_of(std::string_view dll);

}  // namespace tovras

/*
 * Judges a DLL by its file name alone, without opening the file. Both lookups lower-case the name
 * first, since the prefixes and the generated table are lower case and are compared byte by byte.
 * runtime_family_of does not ask whether Windows provides the DLL, so it is meant for names that
 * classify_system_library answered with no.
 */
#include "packer/inputs/system_libraries.h"

#include <algorithm>  // std::binary_search
#include <cstring>    // std::strcmp
#include <string>     // std::string

#include "archive/unicode.h"

namespace tovras {

namespace {

// Sorted, lower case.
const char* const windows_dll_names[] = {
#include "packer/inputs/system_libraries.inc"  // generated in the build tree
};

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The beginnings of the DLL names of each runtime family, lower case.
const char* const visual_cpp_prefixes[] = {"msvcp", "vcruntime", "concrt", "vcomp", "vccorlib", "vcamp", "mfc"};
const char* const mingw_prefixes[] = {"libstdc++-", "libgcc_s_", "libwinpthread-", "libgomp-", "libatomic-",
                                      "libquadmath-", "libssp-", "libgfortran-", "libobjc-"};

}  // namespace

system_library classify_system_library(std::string_view dll) {
    const std::string name = ascii_lower_case(dll);
    // Must come before the next test: "api-ms-win-crt-runtime-l1-1-0.dll" also begins with
    // "api-ms-win-" and would otherwise pass as part of every Windows.
    if (starts_with(name, "api-ms-win-crt-") || name == "ucrtbase.dll") return system_library::universal_crt;
    if (starts_with(name, "api-ms-win-") || starts_with(name, "ext-ms-")) return system_library::windows;
    // The search needs the table in strcmp order; an entry out of place could be missed and its
    // DLL reported as no.
    const bool listed = std::binary_search(std::begin(windows_dll_names), std::end(windows_dll_names), name.c_str(),
                                           [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    return listed ? system_library::windows : system_library::no;
}

runtime_family runtime_family_of(std::string_view dll) {
    const std::string name = ascii_lower_case(dll);
    for (const char* prefix : mingw_prefixes)
        if (starts_with(name, prefix)) return runtime_family::mingw;
    for (const char* prefix : visual_cpp_prefixes)
        if (starts_with(name, prefix)) return runtime_family::visual_cpp;
    // msvcr70.dll to msvcr120.dll; msvcrt.dll is part of Windows.
    if (starts_with(name, "msvcr") && name.size() > 5 && name[5] >= '0' && name[5] <= '9') return runtime_family::visual_cpp;
    // "msvcrt.dll" ends here too, as its sixth character is 't', not a digit.
    return runtime_family::other;
}

}  // namespace tovras

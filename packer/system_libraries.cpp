/*
 * Sorts a DLL name into one of three classes by lower-casing it, trying the api set prefixes and
 * then searching a sorted table.
 */
#include "packer/system_libraries.h"

#include <algorithm>  // std::binary_search
#include <cstring>    // std::strcmp
#include <string>     // std::string

namespace tovras {

namespace {

// Sorted, lower case.
const char* const windows_dll_names[] = {
#include "packer/system_libraries.inc"  // generated in the build tree
};

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

system_library classify_system_library(std::string_view dll) {
    std::string name(dll);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Must come before the next test, whose shorter prefix "api-ms-win-" matches these names too.
    if (starts_with(name, "api-ms-win-crt-") || name == "ucrtbase.dll") return system_library::universal_crt;
    if (starts_with(name, "api-ms-win-") || starts_with(name, "ext-ms-")) return system_library::windows;
    // The comparison is by text, as the default one would compare pointers; the table has to be
    // sorted in strcmp's order.
    const bool listed = std::binary_search(std::begin(windows_dll_names), std::end(windows_dll_names), name.c_str(),
                                           [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    return listed ? system_library::windows : system_library::no;
}

}  // namespace tovras

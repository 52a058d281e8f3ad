// The names that Windows cannot create, refused before they reach an
// archive whose unpacking would then fail.
#pragma once

#include <string>  // std::string

namespace tovras {

// Checks one path component (UTF-8). Returns "" or why Windows cannot
// create a file of that name, e.g. `"nul.txt" is a reserved device name
// on Windows`.
std::string check_windows_component(const std::string& component);

}  // namespace tovras

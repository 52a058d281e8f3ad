// A directory's entries as the world lists them, for both enumerations: the
// one by pattern (FindFirstFileExW, platform/files.h) and the one through an
// entry's handle (NtQueryDirectoryFile, platform/open_entries.h). For the
// fake's own implementation files.
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"

// The entries of `dir` that `mask` (with '*' and '?', letter case ignored)
// matches, in a stable order: "." and ".." first, as Windows gives them,
// then the names in order, then the names that listed_names adds. The lock
// is held.
std::vector<os_find_data> fake_listing(const std::u16string& dir, const std::u16string& mask);
// Runs on_find_next, if any, without the world's lock: at the start of every
// step of either enumeration.
void fake_run_find_next_hook();

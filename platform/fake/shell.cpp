// The fake world: known folders, the profile folder among them (CSIDL_PROFILE,
// 40, in the world's table).
#include "platform/fake/fake_world.h"
#include "platform/shell.h"

#include <algorithm>  // std::copy
#include <string>

// Answers folder queries from the world's tables and copies the path, zero-terminated, into a
// caller's buffer that must hold os_max_path units. This first query cuts a longer path to
// os_max_path - 1 units, while the two registry-style queries below refuse it.
int32_t os_sh_get_folder_path(int32_t csidl, uint32_t flags, char16_t* buffer) {
    if (fake_enter("SHGetFolderPathW", std::to_string(csidl) + ", " + std::to_string(flags)))
        return static_cast<int32_t>(0x80004005);  // E_FAIL
    std::lock_guard guard(fake_lock());
    auto found = world().known_folders.find(csidl);
    if (found == world().known_folders.end()) return 1;  // S_FALSE: the folder does not exist
    const std::u16string& path = found->second;
    size_t n = path.size() < os_max_path ? path.size() : os_max_path - 1;
    for (size_t i = 0; i < n; ++i) buffer[i] = path[i];
    buffer[n] = 0;
    return os_s_ok;
}

bool os_get_profile_folder(char16_t* buffer) {
    if (fake_enter("RegGetValueW", "ProfileImagePath")) return false;
    std::lock_guard guard(fake_lock());
    auto found = world().known_folders.find(os_csidl_profile);
    // The terminator needs a unit of its own, so a path of exactly os_max_path units is refused
    // too, and the buffer stays untouched.
    if (found == world().known_folders.end() || found->second.size() >= os_max_path) return false;
    std::copy(found->second.begin(), found->second.end(), buffer);
    buffer[found->second.size()] = 0;
    return true;
}

bool os_get_local_app_data_folder(char16_t* buffer) {
    if (fake_enter("RegGetValueW", "Local AppData")) return false;
    std::lock_guard guard(fake_lock());
    const std::u16string& value = world().local_app_data_value;
    // An empty value stands for a missing one and fails like one that is too long; no last error
    // is set for either.
    if (value.empty() || value.size() >= os_max_path) return false;
    std::copy(value.begin(), value.end(), buffer);
    buffer[value.size()] = 0;
    return true;
}

// Known folders: the user's profile folder from the token and the
// registry, the others through the shell.
#pragma once

#include <cstdint>  // uint32_t, int32_t

constexpr int32_t os_csidl_profile = 40;
constexpr int32_t os_csidl_local_appdata = 28;
constexpr uint32_t os_shgfp_type_current = 0;
constexpr int32_t os_s_ok = 0;
constexpr uint32_t os_max_path = 260;

// SHGetFolderPathW with no window and no access token; `buffer` holds at
// least os_max_path units. Answers the HRESULT.
int32_t os_sh_get_folder_path(int32_t csidl, uint32_t flags, char16_t* buffer);
// The profile folder of the token's user, the path that SHGetFolderPathW
// gives for CSIDL_PROFILE: ProfileImagePath of the user's SID in the
// registry's profile list, expanded. `buffer` holds os_max_path units;
// false when the token, the entry or its text cannot be read, or the path
// does not fit.
bool os_get_profile_folder(char16_t* buffer);
// The user's local application-data folder without the shell: "Local
// AppData" of the user's "User Shell Folders" in the registry, expanded.
// `buffer` holds os_max_path units; false when the value is absent, cannot
// be read or does not fit.
bool os_get_local_app_data_folder(char16_t* buffer);

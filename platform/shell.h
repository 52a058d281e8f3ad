// The shell's services: known folders, command-line splitting.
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
// CommandLineToArgvW; none when it fails. The array is never released.
char16_t** os_command_line_to_argv(const char16_t* command_line, int32_t* count);

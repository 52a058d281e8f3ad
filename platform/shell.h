// The shell's services: known folders, tree removal, command-line splitting.
#pragma once

#include <cstdint>  // uint32_t, int32_t, uint16_t

constexpr int32_t os_csidl_profile = 40;
constexpr int32_t os_csidl_local_appdata = 28;
constexpr uint32_t os_shgfp_type_current = 0;
constexpr int32_t os_s_ok = 0;
constexpr uint32_t os_max_path = 260;

constexpr uint32_t os_fo_delete = 3;
constexpr uint16_t os_fof_silent = 0x4;
constexpr uint16_t os_fof_noconfirmation = 0x10;
constexpr uint16_t os_fof_noerrorui = 0x400;

// The fields of SHFILEOPSTRUCTW that the logic sets; there is never a window,
// no name mappings, and fAnyOperationsAborted starts FALSE.
struct os_file_operation {
    uint32_t function;
    const char16_t* from;  // a list of names, each zero-terminated, closed by one more zero unit
    const char16_t* to;
    uint16_t flags;
    const char16_t* progress_title;
};

// SHGetFolderPathW with no window and no access token; `buffer` holds at
// least os_max_path units. Answers the HRESULT.
int32_t os_sh_get_folder_path(int32_t csidl, uint32_t flags, char16_t* buffer);
int32_t os_sh_file_operation(const os_file_operation* operation);
// CommandLineToArgvW; none when it fails. The array is never released.
char16_t** os_command_line_to_argv(const char16_t* command_line, int32_t* count);

// Only Win32 specific code: the shell.
#include "platform/shell.h"
#include "platform/win32/win32.h"

#include <shellapi.h>  // SHFileOperationW, CommandLineToArgvW
#include <shlobj.h>    // SHGetFolderPathW

static_assert(os_csidl_profile == CSIDL_PROFILE && os_csidl_local_appdata == CSIDL_LOCAL_APPDATA &&
              os_shgfp_type_current == SHGFP_TYPE_CURRENT && os_max_path == MAX_PATH && os_fo_delete == FO_DELETE &&
              os_fof_silent == FOF_SILENT && os_fof_noconfirmation == FOF_NOCONFIRMATION &&
              os_fof_noerrorui == FOF_NOERRORUI);

int32_t os_sh_get_folder_path(int32_t csidl, uint32_t flags, char16_t* buffer) {
    return SHGetFolderPathW(nullptr, csidl, nullptr, flags, win_text(buffer));
}

int32_t os_sh_file_operation(const os_file_operation* operation) {
    SHFILEOPSTRUCTW request = {};
    request.hwnd = nullptr;
    request.wFunc = operation->function;
    request.pFrom = win_text(operation->from);
    request.pTo = win_text(operation->to);
    request.fFlags = operation->flags;
    request.fAnyOperationsAborted = FALSE;
    request.hNameMappings = nullptr;
    request.lpszProgressTitle = win_text(operation->progress_title);
    return SHFileOperationW(&request);
}

char16_t** os_command_line_to_argv(const char16_t* command_line, int32_t* count) {
    int split = 0;
    wchar_t** arguments = CommandLineToArgvW(win_text(command_line), &split);
    *count = split;
    return reinterpret_cast<char16_t**>(arguments);
}

// Only Win32 specific code: the shell.
// shell32 brings user32 with it, whose start-up costs tens of milliseconds
// in every process (most under Wine). Only the first instance needs the
// shell (the command line, the profile folder), so shell32 is loaded at
// the first use of one of its functions instead of at start-up; the nested
// instance never loads it.
#include "platform/shell.h"
#include "platform/win32/win32.h"

#include <shlobj.h>  // CSIDL_*, SHGFP_TYPE_CURRENT

static_assert(os_csidl_profile == CSIDL_PROFILE && os_csidl_local_appdata == CSIDL_LOCAL_APPDATA &&
              os_shgfp_type_current == SHGFP_TYPE_CURRENT && os_max_path == MAX_PATH);

// The function of shell32 by name, or none when shell32 or the function is missing.
template <typename function_type>
static function_type shell_function(const char* name) {
    // Loading twice (the console handler's thread may come first) only counts the module twice.
    static HMODULE shell32 = LoadLibraryW(L"shell32.dll");
    // Through void*: FARPROC is a placeholder type, not the function's own.
    return shell32 ? reinterpret_cast<function_type>(reinterpret_cast<void*>(GetProcAddress(shell32, name))) : nullptr;
}

int32_t os_sh_get_folder_path(int32_t csidl, uint32_t flags, char16_t* buffer) {
    using function_type = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
    function_type function = shell_function<function_type>("SHGetFolderPathW");
    if (!function) return E_FAIL;
    return function(nullptr, csidl, nullptr, flags, win_text(buffer));
}

char16_t** os_command_line_to_argv(const char16_t* command_line, int32_t* count) {
    using function_type = LPWSTR*(WINAPI*)(LPCWSTR, int*);
    function_type function = shell_function<function_type>("CommandLineToArgvW");
    int split = 0;
    wchar_t** arguments = function ? function(win_text(command_line), &split) : nullptr;
    *count = split;
    return reinterpret_cast<char16_t**>(arguments);
}

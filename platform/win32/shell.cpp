// Only Win32 specific code: known folders.
// shell32 brings user32 with it, whose start-up costs tens of milliseconds
// in every process (most under Wine), so the profile folder, the one that a
// normal run needs, is read without it; shell32 is loaded at the first use
// of SHGetFolderPathW, for the other folders.
#include "platform/path_text.h"
#include "platform/security.h"
#include "platform/shell.h"
#include "platform/sid_text.h"
#include "platform/win32/security_calls.h"
#include "platform/win32/win32.h"

#include <shlobj.h>  // CSIDL_*, SHGFP_TYPE_CURRENT

static_assert(os_csidl_profile == CSIDL_PROFILE && os_csidl_local_appdata == CSIDL_LOCAL_APPDATA && os_shgfp_type_current == SHGFP_TYPE_CURRENT &&
              os_max_path == MAX_PATH && os_s_ok == S_OK);

int32_t os_sh_get_folder_path(int32_t csidl, uint32_t flags, char16_t* buffer) {
    // Loading twice (the console handler's thread may come first) only counts the module twice.
    static HMODULE shell32 = LoadLibraryW(L"shell32.dll");
    using function_type = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
    // Through void*: FARPROC is a placeholder type, not the function's own.
    function_type function =
        shell32 ? reinterpret_cast<function_type>(reinterpret_cast<void*>(GetProcAddress(shell32, "SHGetFolderPathW")))
                : nullptr;
    if (!function) return E_FAIL;
    return function(nullptr, csidl, nullptr, flags, win_text(buffer));
}

constexpr wchar_t profile_list_key[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
constexpr uint32_t profile_key_room = sizeof profile_list_key / sizeof(wchar_t) + sid_text_capacity;

// Appends `text` to the key's name at `*used`; false when it does not fit.
static bool append_key_text(wchar_t* key, uint32_t* used, const wchar_t* text) {
    for (const wchar_t* p = text; *p; ++p) {
        if (*used + 1 >= profile_key_room) return false;
        key[(*used)++] = *p;
        key[*used] = 0;
    }
    return true;
}

bool os_get_profile_folder(char16_t* buffer) {
    const win_security_calls* calls = win_security();
    os_sid user;
    char16_t user_text[sid_text_capacity];
    if (!calls || !os_get_token_user(&user)) return false;
    if (!sid_text(&user, user_text, sid_text_capacity)) {
        SetLastError(ERROR_INVALID_SID);
        return false;
    }
    wchar_t key[profile_key_room];
    uint32_t used = 0;
    if (!append_key_text(key, &used, profile_list_key) || !append_key_text(key, &used, win_text(user_text)))
        return false;
    // REG_EXPAND_SZ comes back expanded; a path longer than the buffer is
    // ERROR_MORE_DATA, as SHGetFolderPathW refuses one beyond MAX_PATH.
    DWORD bytes = os_max_path * sizeof(wchar_t);
    return calls->reg_get_value_w(HKEY_LOCAL_MACHINE, key, L"ProfileImagePath", RRF_RT_REG_SZ, nullptr, buffer,
                                  &bytes) == ERROR_SUCCESS;
}

// The value as stored: the shell expands %USERPROFILE% to the profile
// folder of the token's user, not to the variable, which anyone may set;
// so does this. A value with any other variable is left to the shell.
bool os_get_local_app_data_folder(char16_t* buffer) {
    constexpr wchar_t profile_variable[] = L"%USERPROFILE%";
    constexpr uint32_t variable_units = sizeof profile_variable / sizeof(wchar_t) - 1;
    const win_security_calls* calls = win_security();
    if (!calls) return false;
    wchar_t stored[os_max_path];
    DWORD bytes = sizeof stored;
    constexpr wchar_t shell_folders_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    if (calls->reg_get_value_w(HKEY_CURRENT_USER, shell_folders_key, L"Local AppData",
                               RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, stored, &bytes) != ERROR_SUCCESS)
        return false;
    const wchar_t* rest = stored;
    uint32_t used = 0;
    uint32_t same = 0;
    while (same < variable_units && ascii_upper(static_cast<char16_t>(stored[same])) == profile_variable[same]) ++same;
    if (same == variable_units) {
        if (!os_get_profile_folder(buffer)) return false;
        while (buffer[used]) ++used;
        rest = stored + variable_units;
    }
    for (; *rest; ++rest) {
        if (*rest == L'%' || used + 1 >= os_max_path) return false;
        buffer[used++] = static_cast<char16_t>(*rest);
    }
    buffer[used] = 0;
    return used != 0;
}

// Only Win32 specific code: libraries.
#include "platform/libraries.h"
#include "platform/win32/win32.h"

static_assert(os_load_with_altered_search_path == LOAD_WITH_ALTERED_SEARCH_PATH);
static_assert(os_load_library_search_dll_load_dir == LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
static_assert(os_load_library_search_user_dirs == LOAD_LIBRARY_SEARCH_USER_DIRS);
static_assert(os_load_library_search_system32 == LOAD_LIBRARY_SEARCH_SYSTEM32);

bool os_call_add_dll_directory(os_proc add_dll_directory, const char16_t* path) {
    using add_dll_directory_function = DLL_DIRECTORY_COOKIE(WINAPI*)(PCWSTR);
    // Only success is kept from the cookie, so the directory cannot be taken out again through
    // this call.
    return reinterpret_cast<add_dll_directory_function>(add_dll_directory)(win_text(path)) != nullptr;
}

bool os_call_set_default_dll_directories(os_proc set_default_dll_directories, uint32_t flags) {
    using set_default_dll_directories_function = BOOL(WINAPI*)(DWORD);
    return reinterpret_cast<set_default_dll_directories_function>(set_default_dll_directories)(flags) != FALSE;
}

os_module os_load_library_ex(const char16_t* path, uint32_t flags) {
    return LoadLibraryExW(win_text(path), nullptr, flags);
}

os_proc os_get_proc_address(os_module module, const char* name) {
    return reinterpret_cast<os_proc>(GetProcAddress(static_cast<HMODULE>(module), name));
}

os_module os_get_module_handle(const char* name) { return GetModuleHandleA(name); }

int32_t os_call_run_code(os_proc run_code, int32_t argc, char16_t** argv) {
    using run_code_function = int (*)(int, wchar_t**);
    // The casts hold because wchar_t is 16 bits wide on Windows, like char16_t.
    return reinterpret_cast<run_code_function>(run_code)(argc, reinterpret_cast<wchar_t**>(argv));
}

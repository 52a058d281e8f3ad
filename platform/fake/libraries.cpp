// The fake world: libraries are entries of `libraries` by full path, with
// exports that tests provide as functions of their own.
#include <cstdlib>  // std::abort

#include "platform/fake/fake_world.h"
#include "platform/libraries.h"

// Stand for the system functions that the launcher looks up at run time.
static char final_path_token;
static char add_dll_directory_token;
static char set_default_dll_directories_token;

bool os_call_add_dll_directory(os_proc add_dll_directory, const char16_t* path) {
    if (add_dll_directory != reinterpret_cast<os_proc>(&add_dll_directory_token)) std::abort();
    if (fake_enter("AddDllDirectory", utf8(path))) return false;
    std::lock_guard guard(fake_lock());
    world().dll_directories.push_back(path);
    return true;
}

bool os_call_set_default_dll_directories(os_proc set_default_dll_directories, uint32_t flags) {
    if (set_default_dll_directories != reinterpret_cast<os_proc>(&set_default_dll_directories_token)) std::abort();
    if (fake_enter("SetDefaultDllDirectories", fake_hex(flags))) return false;
    std::lock_guard guard(fake_lock());
    world().default_dll_directories = flags;
    return true;
}

os_module os_load_library_ex(const char16_t* path, uint32_t flags) {
    if (fake_enter("LoadLibraryExW", utf8(path) + ", " + fake_hex(flags))) return nullptr;
    std::lock_guard guard(fake_lock());
    auto found = world().libraries.find(path);
    if (found == world().libraries.end()) {
        fake_set_last_error(126);  // ERROR_MOD_NOT_FOUND
        return nullptr;
    }
    return &found->second;
}

os_proc os_get_proc_address(os_module module, const char* name) {
    if (fake_enter("GetProcAddress", std::string(module ? "module" : "none") + ", " + name)) return nullptr;
    std::lock_guard guard(fake_lock());
    if (!module) return nullptr;
    fake_library* library = static_cast<fake_library*>(module);
    auto found = library->exports.find(name);
    if (found == library->exports.end()) {
        fake_set_last_error(127);  // ERROR_PROC_NOT_FOUND
        return nullptr;
    }
    return found->second;
}

// The one system module the launcher asks for; its GetFinalPathNameByHandleW
// AddDllDirectory and SetDefaultDllDirectories are present unless the test
// says otherwise.
static fake_library kernel32;

os_module os_get_module_handle(const char* name) {
    fake_enter("GetModuleHandleA", name);
    std::lock_guard guard(fake_lock());
    kernel32.exports.clear();
    if (world().has_final_path_function) kernel32.exports["GetFinalPathNameByHandleW"] = &final_path_token;
    if (world().has_add_dll_directory)
        kernel32.exports["AddDllDirectory"] = reinterpret_cast<os_proc>(&add_dll_directory_token);
    if (world().has_set_default_dll_directories)
        kernel32.exports["SetDefaultDllDirectories"] = reinterpret_cast<os_proc>(&set_default_dll_directories_token);
    return &kernel32;
}

int32_t os_call_run_code(os_proc run_code, int32_t argc, char16_t** argv) {
    fake_enter("run_code", std::to_string(argc));
    using run_code_function = int32_t (*)(int32_t, char16_t**);
    return reinterpret_cast<run_code_function>(run_code)(argc, argv);
}

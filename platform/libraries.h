// Dynamic libraries: the main library, its directory, and run-time lookups.
#pragma once

#include <cstdint>  // uint32_t, int32_t

#include "platform/types.h"

constexpr uint32_t os_load_with_altered_search_path = 0x8;
// The search of the default DLL directories, in place of the standard order.
constexpr uint32_t os_load_library_search_dll_load_dir = 0x100;
constexpr uint32_t os_load_library_search_user_dirs = 0x400;
constexpr uint32_t os_load_library_search_system32 = 0x800;

// Calls an AddDllDirectory looked up at run time (Vista has none, nor 7
// without KB2533623): a static import would keep the loader from starting
// the launcher there at all.
bool os_call_add_dll_directory(os_proc add_dll_directory, const char16_t* path);
// Calls a SetDefaultDllDirectories looked up at run time, for the same reason.
bool os_call_set_default_dll_directories(os_proc set_default_dll_directories, uint32_t flags);
// LoadLibraryExW with no file handle.
os_module os_load_library_ex(const char16_t* path, uint32_t flags);
os_proc os_get_proc_address(os_module module, const char* name);
// GetModuleHandleA of an already loaded module.
os_module os_get_module_handle(const char* name);
// Calls the main library's `run_code` (the platform's standard calling convention).
int32_t os_call_run_code(os_proc run_code, int32_t argc, char16_t** argv);

// The run of the application: what it sees of the launcher, and its entry.
#include "launcher/application.h"

#include "launcher/control_state.h"
#include "paths/bounded_text.h"
#include "paths/canonical_path.h"
#include "paths/environment.h"
#include "payload/payload_state.h"
#include "platform/crt.h"
#include "platform/libraries.h"
#include "platform/path_text.h"
#include "platform/processes.h"
#include "state/arguments.h"
#include "state/failures.h"

constexpr uint32_t process_id_text_capacity = 128;
constexpr uint32_t start_time_text_capacity = 32;

// Widened byte by byte, as the {PID} of a path template is.
void set_parent_variable() {
    char narrow[process_id_text_capacity];
    if (crt_format_long(narrow, sizeof narrow, static_cast<int32_t>(os_get_current_process_id())) < 0) abort_run();
    char16_t wide[process_id_text_capacity] = {0};
    append_widened_bytes(wide, narrow, process_id_text_capacity);
    env_set(parent_variable, wide);
}

void set_own_process_variables(uint64_t start) {
    set_parent_variable();
    char16_t text[start_time_text_capacity];
    if (crt_format_long_long_wide(text, start_time_text_capacity, static_cast<int64_t>(start & INT64_MAX)) < 0)
        abort_run();
    env_set(start_variable, text);
}

// launcher_dir: the launcher's directory, its directory part in short form,
// without a trailing backslash ('C:' for the root of a drive).
static void fill_launcher_dir() {
    if (!control_state.launcher_path[0]) {
        // Not examined: an empty path gives an empty directory and the launch goes on.
        fetch_own_module_path(control_state.launcher_path, launcher_path_capacity);
        shorten_directory_part(control_state.launcher_path, launcher_path_capacity);  // links are not resolved
    }
    copy_bounded(control_state.launcher_dir, control_state.launcher_path, launcher_dir_capacity);
    keep_directory_part(control_state.launcher_dir);
}

void set_application_variables() {
    fill_launcher_dir();
    env_set(directory_variable, control_state.launcher_dir);
    env_set(original_argv0_variable, launcher_argv[0]);
}

// The defaults that the application's later loads search, and the search
// of the main library itself: its own folder for its imports, then the same.
constexpr uint32_t search_defaults = os_load_library_search_user_dirs | os_load_library_search_system32;
constexpr uint32_t search_main_library = os_load_library_search_dll_load_dir | search_defaults;

// The main library's folder, when it lies below the application's (a main
// entry such as bin\app.dll).
static char16_t main_library_dir[main_entry_path_capacity];

// Adds the application's folder, and the main library's own when it is
// another, to the directories that the search of user directories covers.
static bool add_application_dirs(os_proc add_dll_directory, const char16_t* application_dir) {
    if (!os_call_add_dll_directory(add_dll_directory, application_dir)) return false;
    copy_bounded(main_library_dir, payload_state.main_entry_path, main_entry_path_capacity);
    if (!keep_directory_part(main_library_dir) || texts_equal(main_library_dir, application_dir)) return true;
    return os_call_add_dll_directory(add_dll_directory, main_library_dir);
}

// Where the system has SetDefaultDllDirectories, every later load by a bare
// name searches the application's own folders and then System32 alone:
// never the launcher's folder (a file planted beside a downloaded exe would
// run as the application), the current directory or PATH. Answers the flags
// that load the main library.
//
// Where the system has none (Vista, 7 without KB2533623), nothing stands in
// for it and the load is the one made before: the altered search path finds
// the main library's imports beside it, later loads take the system's
// standard order, and the folder is added, where AddDllDirectory exists,
// for the application's own loads that ask for the user directories.
// A refused call leaves the whole run on that same order: the directories
// are all added before the defaults change, since defaults without them
// would find none of the application's own libraries; a refused change of
// the defaults changes nothing, and a main library loaded with the search
// flags while the later loads keep the standard order would find its
// imports in one place and its later libraries in another.
static uint32_t set_library_search(const char16_t* application_dir) {
    os_module kernel32 = os_get_module_handle("Kernel32.dll");
    os_proc add_dll_directory = os_get_proc_address(kernel32, "AddDllDirectory");
    if (!add_dll_directory) return os_load_with_altered_search_path;
    os_proc set_default_dll_directories = os_get_proc_address(kernel32, "SetDefaultDllDirectories");
    if (!set_default_dll_directories) {
        os_call_add_dll_directory(add_dll_directory, application_dir);
        return os_load_with_altered_search_path;
    }
    if (!add_application_dirs(add_dll_directory, application_dir)) return os_load_with_altered_search_path;
    if (!os_call_set_default_dll_directories(set_default_dll_directories, search_defaults))
        return os_load_with_altered_search_path;
    return search_main_library;
}

// Returning from the entry point ends the process through the runtime's
// normal exit with that status; ending it here does the same without
// climbing back through the entry loop.
void enter_application(const char16_t* application_dir) {
    // The mode's hand-off is the launcher's own: neither the application nor
    // its children see it.
    env_unset(per_run_variable);
    os_module library = os_load_library_ex(payload_state.main_entry_path, set_library_search(application_dir));
    if (!library) fail_library_load();
    os_proc run_code = os_get_proc_address(library, "run_code");
    if (!run_code) fail_entry_point();
    // The library is never unloaded.
    crt_exit(os_call_run_code(run_code, launcher_argc, launcher_argv));
}

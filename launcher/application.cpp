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

// Returning from the entry point ends the process through the runtime's
// normal exit with that status; ending it here does the same without
// climbing back through the entry loop.
void enter_application(const char16_t* application_dir) {
    // The mode's hand-off is the launcher's own: neither the application nor
    // its children see it.
    env_unset(per_run_variable);
    // Libraries that the main library needs are looked for beside it first:
    // the altered search path does that by itself. Where the system has
    // AddDllDirectory, the directory is added for the application's own
    // loads that ask for the user directories; where it has none, nothing
    // stands in for it, so that the application's search path stays as the
    // system made it.
    os_proc add_dll_directory = os_get_proc_address(os_get_module_handle("Kernel32.dll"), "AddDllDirectory");
    // A refusal leaves the application's search as a system without the call does.
    if (add_dll_directory) os_call_add_dll_directory(add_dll_directory, application_dir);
    os_module library = os_load_library_ex(payload_state.main_entry_path, os_load_with_altered_search_path);
    if (!library) fail_library_load();
    os_proc run_code = os_get_proc_address(library, "run_code");
    if (!run_code) fail_entry_point();
    // The library is never unloaded.
    crt_exit(os_call_run_code(run_code, launcher_argc, launcher_argv));
}

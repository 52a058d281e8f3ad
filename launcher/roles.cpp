// Instance roles: a process is the nested instance exactly when
// TOVRAS_ONEFILE_PARENT names the process that created it and that process,
// where it can be inspected, runs the same executable file, judged on
// canonical paths. And the nested instance's entry into the main library.
#include "launcher/roles.h"

#include "launcher/control_state.h"
#include "paths/bounded_text.h"
#include "paths/canonical_path.h"
#include "paths/environment.h"
#include "payload/payload_state.h"
#include "platform/crt.h"
#include "platform/files.h"
#include "platform/libraries.h"
#include "platform/path_text.h"
#include "platform/processes.h"
#include "platform/system.h"
#include "state/arguments.h"
#include "state/failures.h"
#include "state/launcher_state.h"

constexpr uint32_t parent_path_capacity = 2048;
constexpr uint32_t process_id_text_capacity = 128;

// The runtime's parse: leading white space and one sign are taken ('-'
// negates modulo 2^32); the value must end right after its digits and fit
// 32 bits.
static bool parse_process_id(const char16_t* value, uint32_t* process_id) {
    crt_set_errno(0);
    const char16_t* end = value;
    *process_id = crt_wcstoul(value, &end, 10);
    return crt_get_errno() != crt_erange && *end == 0 && end != value;
}

// The own executable in canonical form, computed once.
static void fill_self_canonical_path() {
    if (control_state.self_canonical_path[0]) return;
    fetch_own_module_path(control_state.self_canonical_path, self_canonical_path_capacity);
    resolve_final_path(control_state.self_canonical_path, control_state.self_canonical_path,
                       self_canonical_path_capacity, true);
    shorten_directory_part(control_state.self_canonical_path, self_canonical_path_capacity);
}

// Whether the creator that the variable names runs the same executable file
// as this one. One that cannot be inspected (no rights to open it, or no
// image name) counts as the same: it set the variable to its id and started
// this process. Only one that no longer exists does not.
static bool creator_runs_same_executable(uint32_t process_id) {
    // Even without the creator's path: the own one is wanted later all the same.
    fill_self_canonical_path();
    os_handle process = os_open_process(os_process_query_limited_information, false, process_id);
    if (!process) return os_get_last_error() != os_error_invalid_parameter;

    char16_t parent_path[parent_path_capacity];
    bool have_path = os_query_full_process_image_name(process, parent_path, parent_path_capacity) != 0;
    os_close_handle(process);
    if (!have_path) return true;
    resolve_final_path(parent_path, parent_path, parent_path_capacity, true);
    shorten_directory_part(parent_path, parent_path_capacity);
    // Exact, unit by unit: a difference in letter case is a different file.
    return texts_equal(parent_path, control_state.self_canonical_path);
}

// Whether the variable's value names this process's creator, a first
// instance of the same executable. A process that the application starts
// has the application for its creator, not the first instance, and so
// is a first instance of its own.
static bool parent_is_first_instance(const char16_t* value) {
    uint32_t process_id;
    if (!parse_process_id(value, &process_id)) return false;
    // Without the creator's id the named process stands in for the creator.
    uint32_t creator_id;
    if (os_find_parent_process_id(&creator_id) && creator_id != process_id) return false;
    return creator_runs_same_executable(process_id);
}

// TOVRAS_ONEFILE_PARENT := the own process id in decimal, widened byte by byte.
static void claim_parent_variable() {
    char narrow[process_id_text_capacity];
    if (crt_format_long(narrow, sizeof narrow, static_cast<int32_t>(os_get_current_process_id())) < 0) abort_run();
    char16_t wide[process_id_text_capacity] = {0};
    append_widened_bytes(wide, narrow, process_id_text_capacity);
    env_set(parent_variable, wide);
}

void claim_first_instance_role() {
    env_unset(parent_variable);
    claim_parent_variable();
}

void decide_role() {
    // The value is never freed, like every value fetched from the environment.
    const char16_t* value = env_get(parent_variable);
    if (value) {
        if (parent_is_first_instance(value)) {
            launcher_state.nested_instance = true;  // both variables stay as the first instance set them
            return;
        }
        // A stale hand-off: its start time belongs to another run.
        env_unset(parent_variable);
        env_unset(start_variable);
    }
    claim_parent_variable();
}

// Returning from the entry point ends the process through the runtime's
// normal exit with that status; ending it here does the same without
// climbing back through the entry loop.
void enter_library() {
    // Libraries that the main library needs are looked for beside it first:
    // the altered search path does that by itself. Where the system has
    // AddDllDirectory, the directory is added for the application's own
    // loads that ask for the user directories; where it has none, nothing
    // stands in for it, so that the application's search path stays as the
    // system made it.
    os_proc add_dll_directory = os_get_proc_address(os_get_module_handle("Kernel32.dll"), "AddDllDirectory");
    // A refusal leaves the application's search as a system without the call does.
    if (add_dll_directory) os_call_add_dll_directory(add_dll_directory, launcher_state.target_dir);
    os_module library = os_load_library_ex(payload_state.main_library_path, os_load_with_altered_search_path);
    if (!library) fail_library_load();
    os_proc run_code = os_get_proc_address(library, "run_code");
    if (!run_code) fail_entry_point();
    // The library is never unloaded.
    crt_exit(os_call_run_code(run_code, launcher_argc, launcher_argv));
}

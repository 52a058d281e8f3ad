// Instance roles: a process is the nested instance exactly when
// TOVRAS_ONEFILE_PARENT names the process that created it and that process,
// where it can be inspected, runs the same executable file, judged on
// canonical paths.
#include "launcher/roles.h"

#include "launcher/application.h"
#include "launcher/control_state.h"
#include "paths/bounded_text.h"
#include "paths/canonical_path.h"
#include "paths/environment.h"
#include "platform/crt.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/processes.h"
#include "platform/system.h"
#include "state/launcher_state.h"

constexpr uint32_t parent_path_capacity = 2048;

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

void decide_role(bool may_nest) {
    // The value is never freed, like every value fetched from the environment.
    const char16_t* value = env_get(parent_variable);
    if (value) {
        if (may_nest && parent_is_first_instance(value)) {
            launcher_state.nested_instance = true;  // both variables stay as the first instance set them
            return;
        }
        // A stale hand-off: its start time belongs to another run.
        env_unset(parent_variable);
        env_unset(start_variable);
    }
    set_parent_variable();
}

// The run sequence: the order of every step of a run and its exit status.
#include "launcher/run_sequence.h"

#include "launcher/cache/cache_run.h"
#include "launcher/child.h"
#include "launcher/cleanup.h"
#include "launcher/control_state.h"
#include "launcher/reaper.h"
#include "launcher/roles.h"
#include "launcher/target_directory.h"
#include "paths/environment.h"
#include "payload/archive_format.h"
#include "payload/entries.h"
#include "payload/extraction.h"
#include "payload/payload_state.h"
#include "payload/seal.h"
#include "payload/signature.h"
#include "payload/stream_reader.h"
#include "platform/console.h"
#include "platform/crt.h"
#include "platform/resources.h"
#include "state/arguments.h"
#include "state/failures.h"
#include "state/launcher_state.h"

static_assert(archive_resource_type == os_rt_rcdata);

// Finds the archive in the own image; it is read where the system maps it.
// The results are not examined one by one: a missing resource shows as no
// data and size 0, which the signature test refuses.
void locate_archive() {
    os_handle resource = os_find_resource(archive_resource_id, os_rt_rcdata);
    os_handle loaded = os_load_resource(resource);
    payload_state.payload_data = static_cast<const uint8_t*>(os_lock_resource(loaded));
    payload_state.payload_size = os_sizeof_resource(resource);
}

// A cache-mode image runs in the per-run mode only as a fallback, and then
// hands that on to its nested instance; the variable never reaches the
// application.
static bool handed_per_run_mode() {
    char16_t* value = env_get(per_run_variable);  // never freed, like every fetched value
    if (!value) return false;
    env_unset(per_run_variable);
    return true;
}

int32_t run_launcher(launcher_kind kind) {
    launcher_state.kind = kind;
    launcher_argc = crt_argc();
    launcher_argv = crt_argv();
    if (image_in_cache_mode() && !handed_per_run_mode()) return run_cache_mode();
    return run_per_run();
}

int32_t run_per_run() {
    decide_role();

    bool expanded = expand_target_dir();

    locate_archive();

    if (!expanded) fail_expansion(target_template);

    prepare_session_watch();
    if (!os_set_console_ctrl_handler(console_event_handler, true)) fail_handler();

    take_signature();

    // The nested instance checks nothing: its first instance checked before starting it.
    if (!launcher_state.nested_instance) take_seal();

    open_payload_reader();

    // The directory is this run's before the removal may touch it.
    if (!launcher_state.nested_instance) create_target_dir();
    control_state.cleanup_armed.store(1);

    bool first = false;
    while (begin_next_entry(&first)) {
        // The nested instance reads no further than the first name.
        if (first && launcher_state.nested_instance) enter_library();
        extract_entry();
    }

    // A nested instance never starts a child of its own: an archive without
    // entries has no main library for it to run.
    if (launcher_state.nested_instance) fail_missing_main_library();

    // What was unpacked is what was packed, or no child runs it.
    check_seal();

    close_payload_reader();

    if (payload_state.seal.mode == seal_mode_cache) env_set(per_run_variable, u"1");
    uint32_t status = run_child();
    run_cleanup();
    // Only now, so that start-up pays nothing: a killed run's directory waits for a later run.
    reap_killed_runs();
    return static_cast<int32_t>(status);
}

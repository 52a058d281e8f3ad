// The per-run mode: the order of every step of its run and its exit status.
#include "launcher/per_run.h"

#include "launcher/application.h"
#include "launcher/child.h"
#include "launcher/cleanup.h"
#include "launcher/control_state.h"
#include "launcher/program_line.h"
#include "launcher/reaper.h"
#include "launcher/roles.h"
#include "launcher/target_directory.h"
#include "payload/entries.h"
#include "payload/extraction.h"
#include "payload/program_record.h"
#include "payload/seal.h"
#include "payload/signature.h"
#include "payload/stream_reader.h"
#include "platform/console.h"
#include "state/failures.h"
#include "state/launcher_state.h"

int32_t run_per_run() {
    decide_role(!image_runs_program());

    if (!expand_target_dir()) fail_expansion(target_template);

    prepare_session_watch();
    if (!os_set_console_ctrl_handler(console_event_handler, true)) fail_handler();

    require_signature();

    // The nested instance checks nothing: its first instance checked before starting it.
    if (!launcher_state.nested_instance) begin_seal_check();
    require_program_record();
    // Before anything is unpacked: the program's path in place of argument 0
    // must leave the command line within the system's limit.
    if (image_runs_program()) require_program_line_fits(launcher_state.target_dir);

    open_payload_reader();

    // The directory is this run's before the removal may touch it.
    if (!launcher_state.nested_instance) create_target_dir();
    control_state.cleanup_armed.store(1);

    bool first = false;
    while (begin_next_entry(&first)) {
        // The nested instance reads no further than the first name, and runs
        // the application from its first instance's directory.
        if (first && launcher_state.nested_instance) enter_application(launcher_state.target_dir);
        extract_entry();
    }

    // A nested instance never starts a child of its own: an archive without
    // entries has no main library for it to run.
    if (launcher_state.nested_instance) fail_missing_main_library();

    // What was unpacked is what was packed, or no child runs it.
    check_seal();

    close_payload_reader();

    // A program is started itself; a library runs in a copy of the launcher.
    uint32_t status = image_runs_program() ? run_program() : run_child();
    run_cleanup();
    // Only now, so that start-up pays nothing: a killed run's directory waits for a later run.
    reap_killed_runs();
    return static_cast<int32_t>(status);
}

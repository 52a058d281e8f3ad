// The child launch: the first instance starts its own executable again with
// the re-quoted command line, or the program with its own, with its own
// standard handles and in the application's job, waits for it and takes its
// exit status.
#include "launcher/child.h"

#include "launcher/application.h"
#include "launcher/cleanup.h"
#include "launcher/command_line.h"
#include "launcher/control_state.h"
#include "launcher/job.h"
#include "launcher/program_line.h"
#include "paths/bounded_text.h"
#include "paths/environment.h"
#include "payload/payload_state.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/processes.h"
#include "platform/sync.h"
#include "platform/system.h"
#include "state/arguments.h"
#include "state/failures.h"

// The module path as the system reports it: the child's application name and argument 0.
static void fill_self_path() {
    if (fetch_own_module_path(control_state.self_path, self_path_capacity) == 0) abort_run();
}

// The own standard handles, for the child; a missing one is passed on as none.
static os_startup_record own_standard_handles() {
    os_startup_record startup = {};
    startup.flags = os_startf_usestdhandles;
    startup.std_input = os_get_std_handle(os_std_input_handle);
    startup.std_output = os_get_std_handle(os_std_output_handle);
    startup.std_error = os_get_std_handle(os_std_error_handle);
    return startup;
}

// Starts `application` with child_command_line, in the application's job
// where there is one, waits for it and answers its exit status.
static uint32_t start_and_wait(const char16_t* application, const os_startup_record* startup) {
    // In the job before it runs a line of its own: created suspended, joined, then resumed.
    const bool in_job = open_application_job();
    const uint32_t flags = in_job ? os_normal_priority_class | os_create_suspended : os_normal_priority_class;
    os_process_record created = {};
    if (!os_create_process(application, control_state.child_command_line, true, flags, startup, &created))
        fail_launch(os_get_last_error());  // which removes the target_dir that this instance created
    if (in_job) {
        join_application_job(created.process);
        if (!os_resume_thread(created.thread)) {
            uint32_t error = os_get_last_error();
            os_terminate_process(created.process, 0);  // it never ran
            fail_launch(error);
        }
    }
    os_close_handle(created.thread);  // neither the thread nor the ids are used further

    // The main thread owns the handle and alone closes it; a console handler
    // may meanwhile wait on it and terminate the child, but only under
    // child_lock (see cleanup.cpp), so the close below waits until it is done.
    os_handle child = created.process;
    control_state.child_process.store(child);  // from here on the handler finds the child
    watch_session_end();
    os_wait_for_single_object(child, os_infinite);  // the creation's own handle: it ends only with the child
    uint32_t code = 0;
    uint32_t status = os_get_exit_code_process(child, &code) ? code : 1;
    // What the application started and left running is no longer the launcher's to end.
    release_application_job();

    // Closed, then none, so that the clean-up which follows neither waits for
    // nor ends the child again.
    os_acquire_lock(&control_state.child_lock);
    os_close_handle(child);
    control_state.child_process.store(nullptr);
    os_release_lock(&control_state.child_lock);
    return status;
}

uint32_t run_child() {
    // Set before the creation: the child gets a copy of the environment of that moment.
    set_application_variables();
    if (!control_state.self_path[0]) fill_self_path();
    os_startup_record startup = own_standard_handles();
    build_child_command_line();
    return start_and_wait(control_state.self_path, &startup);
}

uint32_t run_program() {
    // The mode's hand-off is the launcher's own: no copy of the launcher
    // runs after this one to read it, and the program must not see it.
    env_unset(per_run_variable);
    set_application_variables();
    os_startup_record startup = own_standard_handles();
    build_program_command_line(payload_state.main_entry_path);
    return start_and_wait(payload_state.main_entry_path, &startup);
}

// The units that make the runtime's splitting end or group an argument.
static bool needs_quoting(const char16_t* argument) {
    for (const char16_t* p = argument; *p; ++p)
        if (*p == u' ' || *p == u'\t' || *p == u'\n' || *p == u'\v' || *p == u'"') return true;
    return false;
}

// One unit more at `*used` (the line's length), checked against the room
// before it is stored; the line stays terminated. The length is carried
// along, since counting it anew at every unit would make a long line
// quadratic.
static void put_unit(char16_t* line, uint32_t* used, char16_t unit, uint32_t room) {
    if (*used + 1 >= room) abort_run();
    line[*used] = unit;
    line[++*used] = 0;
}

static void put_units(char16_t* line, uint32_t* used, char16_t unit, uint32_t count, uint32_t room) {
    for (uint32_t i = 0; i < count; ++i) put_unit(line, used, unit, room);
}

static void put_text(char16_t* line, uint32_t* used, const char16_t* text, uint32_t room) {
    for (const char16_t* p = text; *p; ++p) put_unit(line, used, *p, room);
}

static void put_quoted_argument(char16_t* line, uint32_t* used, const char16_t* argument, uint32_t room) {
    // An empty argument is written as a pair of quotes: as nothing, the child
    // would not receive it at all.
    if (!argument[0]) {
        put_units(line, used, u'"', 2, room);
        return;
    }
    if (!needs_quoting(argument)) {
        put_text(line, used, argument, room);  // backslashes need no doubling outside quotes
        return;
    }
    put_unit(line, used, u'"', room);
    for (const char16_t* p = argument;;) {
        uint32_t backslashes = 0;
        while (p[backslashes] == u'\\') ++backslashes;
        p += backslashes;
        if (!*p) {
            // Doubled, so that the closing quote stays a quote.
            put_units(line, used, u'\\', 2 * backslashes, room);
            break;
        }
        // Before a quote: doubled, and one more to make the quote a literal one.
        put_units(line, used, u'\\', *p == u'"' ? 2 * backslashes + 1 : backslashes, room);
        put_unit(line, used, *p++, room);
    }
    put_unit(line, used, u'"', room);
}

void append_quoted_argument(char16_t* line, const char16_t* argument, uint32_t room) {
    uint32_t used = text_length(line);
    put_quoted_argument(line, &used, argument, room);
}

// One argument of the own command line at a time: never longer than that line.
static char16_t split_argument[child_command_line_capacity];

const char16_t* build_child_command_line() {
    // Split here by the system's rules, not through CommandLineToArgvW: shell32 is costly to load.
    const char16_t* cursor = os_get_command_line();
    char16_t* line = control_state.child_command_line;
    line[0] = 0;
    uint32_t used = 0;
    if (!control_state.self_path[0]) fill_self_path();
    // Argument 0 is the own path; the name as typed travels in TOVRAS_ORIGINAL_ARGV0.
    if (next_command_line_argument(&cursor, true, split_argument, child_command_line_capacity) != split_step::argument)
        abort_run();
    put_quoted_argument(line, &used, control_state.self_path, child_command_line_capacity);
    for (;;) {
        split_step step = next_command_line_argument(&cursor, false, split_argument, child_command_line_capacity);
        if (step == split_step::end) break;
        if (step == split_step::too_long) abort_run();
        // A blank before every argument but the first; none after the last.
        put_unit(line, &used, u' ', child_command_line_capacity);
        put_quoted_argument(line, &used, split_argument, child_command_line_capacity);
    }
    return line;
}

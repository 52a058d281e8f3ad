// Shutdown and clean-up: no child outlives the launcher by more than the
// grace period, and target_dir is removed, at the end of a run and on the
// console control events that end the process.
//
// The child's handle between two threads. The main thread owns it: run_child
// stores it in child_process after the creation, waits on it without limit,
// queries its exit code and is the one thread that ever closes it. The
// console handler's thread only borrows it: under child_lock it reads
// child_process and, when it finds a handle, waits for the child for up to
// the grace period and terminates it if need be, all before it lets go of
// the lock. The main thread closes the handle and sets child_process to none
// under the same lock. Hence:
// - under the lock child_process is none or an open handle, and stays open
//   until the lock is let go: the handler never meets a closed handle;
// - nothing closes the handle while the handler waits on it (closing a
//   handle that another thread waits on is undefined on Windows);
// - the main thread's infinite wait and exit-code query come before its own
//   close, on a handle that no other thread closes;
// - the handle is closed once, by the main thread (or by the end of the
//   process, when the system ends it after the handler's answer).
// The main thread's infinite wait stays outside the lock, so that a handler
// can take it meanwhile; when the child ends while a handler holds it, the
// main thread's close waits for the handler, at most the grace period.
#include "launcher/cleanup.h"

#include "launcher/control_state.h"
#include "launcher/job.h"
#include "platform/console.h"
#include "platform/desktop.h"
#include "platform/processes.h"
#include "platform/sync.h"
#include "removal/remove_tree.h"
#include "state/launcher_state.h"

constexpr uint32_t grace_period_ms = 5000;
constexpr uint32_t terminated_exit_code = 0;

// Gives a running child the grace period to end, then ends it. The handle
// is not closed here: that is the main thread's, in run_child.
static void end_child() {
    os_acquire_lock(&control_state.child_lock);
    os_handle child = control_state.child_process.load();
    if (child) {
        // A failed wait counts as a child that has not ended.
        if (os_wait_for_single_object(child, grace_period_ms) != os_wait_object_0)
            os_terminate_process(child, terminated_exit_code);  // it fails only for a child already ending
        // The application has had its end: what it started lives on when the
        // system ends the launcher after the event, as once the application
        // ends by itself.
        release_application_job();
    }
    os_release_lock(&control_state.child_lock);
}

void run_cleanup() {
    end_child();
    if (!control_state.cleanup_armed.load()) return;
    // Both threads may remove at once: the walk keeps its state in its own frame.
    remove_tree_bounded(launcher_state.target_dir);
}

int console_event_handler(uint32_t ctrl_type) {
    // In the console template the child shares the console, and Ctrl+C and
    // Ctrl+Break reach both instances: they are the application's. The first
    // instance takes them and stays, waiting for the child as before; the
    // nested instance hands them on untouched, after the application's own
    // handlers (registered later, so asked first), to the system's default
    // handling, which ends it. Either way the first instance cleans up once
    // the child has ended.
    if (launcher_state.kind == launcher_kind::console &&
        (ctrl_type == os_ctrl_c_event || ctrl_type == os_ctrl_break_event))
        return launcher_state.nested_instance ? 0 : 1;
    switch (ctrl_type) {
    case os_ctrl_c_event:
    case os_ctrl_break_event:
    case os_ctrl_close_event:
    case os_ctrl_logoff_event:
    case os_ctrl_shutdown_event:
        run_cleanup();
        break;
    default:
        break;
    }
    // Always handed on: the system's default handling then ends the process.
    return 0;
}

// The session window is made this long after the child's start, and only
// while the run still waits for it: a log-off before then ends the launcher
// without its clean-up, and the next run's reaper takes the directory.
constexpr uint32_t session_window_delay_ms = 500;

static bool child_still_awaited() { return control_state.child_process.load() != nullptr; }

void watch_session_end() {
    // The console template's handler gets CTRL_LOGOFF_EVENT and
    // CTRL_SHUTDOWN_EVENT itself, as long as nothing loads user32 into it.
    if (launcher_state.kind != launcher_kind::windowed) return;
    // Without the window, a log-off leaves the directory to the next run's reaper.
    os_watch_session_end(run_cleanup, session_window_delay_ms, child_still_awaited);
}

void prepare_session_watch() {
    if (launcher_state.kind == launcher_kind::windowed && !launcher_state.nested_instance) os_prepare_session_watch();
}

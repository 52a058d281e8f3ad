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

#include "launcher/state/launcher_state.h"
#include "paths/bounded_text.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/shell.h"
#include "platform/sync.h"
#include "platform/system.h"

constexpr uint32_t grace_period_ms = 5000;
constexpr uint32_t terminated_exit_code = 0;
constexpr uint32_t removal_retries = 20;  // after the first request: 21 at most
constexpr uint32_t retry_pause_ms = 100;
// Silent, no confirmation, no error window; not to the recycle bin.
constexpr uint16_t removal_flags = os_fof_silent | os_fof_noconfirmation | os_fof_noerrorui;

// Gives a running child the grace period to end, then ends it. The handle
// is not closed here: that is the main thread's, in run_child.
static void end_child() {
    os_acquire_lock(&launcher_state.child_lock);
    os_handle child = launcher_state.child_process.load();
    if (child) {
        // A failed wait counts as a child that has not ended.
        if (os_wait_for_single_object(child, grace_period_ms) != os_wait_object_0)
            os_terminate_process(child, terminated_exit_code);  // the result is not examined
    }
    os_release_lock(&launcher_state.child_lock);
}

// One removal request, filled afresh; its result is not examined.
static void request_removal() {
    // The list of one name closed by a second zero unit: one unit more than
    // target_dir, whose text may fill all of its capacity but one unit.
    char16_t list[target_dir_capacity + 1];
    copy_bounded(list, launcher_state.target_dir, target_dir_capacity);
    list[text_length(list) + 1] = 0;
    os_file_operation request = {};
    request.function = os_fo_delete;
    request.from = list;
    request.to = u"";
    request.flags = removal_flags;
    request.progress_title = u"";
    os_sh_file_operation(&request);
}

void run_cleanup() {
    end_child();
    if (!launcher_state.cleanup_armed.load()) return;
    request_removal();
    for (uint32_t retry = 0; retry < removal_retries; ++retry) {
        // Gone, or something else than a directory stands there: done. Another
        // removal running at the same time ends this one the same way.
        uint32_t attributes = os_get_file_attributes(launcher_state.target_dir);
        if (attributes == os_invalid_file_attributes || !(attributes & os_file_attribute_directory)) return;
        os_sleep(retry_pause_ms);
        request_removal();
    }
    // Whatever is left after the last request stays, unreported.
}

int console_event_handler(uint32_t ctrl_type) {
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

// The application's job. Its handle is opened once, before the process is
// created, and kept until the launcher's process ends: that end closes the
// job's last handle, which is what ends the application with it.
#include "launcher/job.h"

#include "launcher/control_state.h"
#include "platform/files.h"
#include "platform/jobs.h"

bool open_application_job() {
    os_handle job = os_create_job_object(false);
    if (!job) return false;
    if (!os_set_job_limits(job, os_job_limit_kill_on_job_close | os_job_limit_breakaway_ok)) {
        os_close_handle(job);
        return false;
    }
    control_state.application_job.store(job);
    return true;
}

void join_application_job(os_handle process) {
    os_handle job = control_state.application_job.load();
    if (!job || os_assign_process_to_job(job, process)) return;
    // Dropped before the process is published to the console handler, so
    // that no other thread can meet the handle closed.
    control_state.application_job.store(nullptr);
    os_close_handle(job);
}

void release_application_job() {
    os_handle job = control_state.application_job.load();
    // A refusal leaves the job as it was: what is left in it ends with the launcher.
    if (job) os_set_job_limits(job, os_job_limit_breakaway_ok);
}

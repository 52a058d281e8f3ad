// The fake world: job objects. A job records its limit flags as last set,
// and a process assigned to it records the job.
#include "platform/fake/fake_world.h"
#include "platform/jobs.h"

os_handle os_create_job_object(bool inherit) {
    if (fake_enter("CreateJobObjectW", inherit ? "TRUE" : "FALSE")) return nullptr;
    std::lock_guard guard(fake_lock());
    os_handle job = fake_new_handle(fake_handle_kind::job, u"", 0);
    // The mark goes on the handle's record, where os_create_process looks when it collects the
    // handles a child inherits.
    world().handles[reinterpret_cast<uintptr_t>(job)].inheritable = inherit;
    return job;
}

bool os_set_job_limits(os_handle job, uint32_t limit_flags) {
    if (fake_enter("SetInformationJobObject", fake_hex(reinterpret_cast<uintptr_t>(job)) + ", " + fake_hex(limit_flags)))
        return false;
    std::lock_guard guard(fake_lock());
    if (!fake_open_handle(job, fake_handle_kind::job)) return false;
    // The flags replace the earlier value whole and are not merged into it: 0x3 followed by 0x4
    // leaves 0x4. A job that never had limits set here gets no entry from this file.
    world().job_limits[reinterpret_cast<uintptr_t>(job)] = limit_flags;
    return true;
}

bool os_assign_process_to_job(os_handle job, os_handle process) {
    if (fake_enter("AssignProcessToJobObject",
                   fake_hex(reinterpret_cast<uintptr_t>(job)) + ", " + fake_hex(reinterpret_cast<uintptr_t>(process))))
        return false;
    std::lock_guard guard(fake_lock());
    if (!fake_open_handle(job, fake_handle_kind::job)) return false;
    fake_handle_record* record = fake_open_handle(process, fake_handle_kind::process);
    if (!record) return false;
    // Both handles are checked first, so a bad one leaves the process as it was. The job is kept
    // as its handle value under the process id, so it belongs to the process and not to the handle
    // used here; a second assignment overwrites the first.
    world().processes[record->process_id].job = reinterpret_cast<uintptr_t>(job);
    return true;
}

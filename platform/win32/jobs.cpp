// Only Win32 specific code: job objects.
#include "platform/jobs.h"
#include "platform/win32/win32.h"

static_assert(os_job_limit_breakaway_ok == JOB_OBJECT_LIMIT_BREAKAWAY_OK &&
              os_job_limit_kill_on_job_close == JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE);

os_handle os_create_job_object(bool inherit) {
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, inherit ? TRUE : FALSE};
    return CreateJobObjectW(&attributes, nullptr);
}

bool os_set_job_limits(os_handle job, uint32_t limit_flags) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = limit_flags;
    return SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) != 0;
}

bool os_assign_process_to_job(os_handle job, os_handle process) { return AssignProcessToJobObject(job, process) != 0; }

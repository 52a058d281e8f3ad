// Job objects: the process that runs the application tied to the
// launcher's own life.
#pragma once

#include <cstdint>  // uint32_t

#include "platform/types.h"

constexpr uint32_t os_job_limit_breakaway_ok = 0x800;
constexpr uint32_t os_job_limit_kill_on_job_close = 0x2000;

// CreateJobObjectW, unnamed, the handle inheritable or not; none when it
// cannot be had.
os_handle os_create_job_object(bool inherit);
// SetInformationJobObject with JobObjectExtendedLimitInformation: these
// limit flags and nothing else limited.
bool os_set_job_limits(os_handle job, uint32_t limit_flags);
// AssignProcessToJobObject; false where the system refuses it (Vista and 7
// for a process already in a job of its caller's).
bool os_assign_process_to_job(os_handle job, os_handle process);

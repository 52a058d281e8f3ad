// The application's job: the process that runs the application (the nested
// instance for a library, the program itself for an executable) is put in a
// job object of the launcher's before it runs a line, so that it ends when
// the launcher's process ends, however that is ended. Once the application
// has ended, the job lets go of what is left in it: what the application
// started and left running lives on. Where the system refuses the job (Vista
// and 7 for a launcher inside a job of its caller's), the run goes on
// without it, as before there was one, and nothing is reported.
#pragma once

#include "platform/types.h"

// Makes the job, its handle never inheritable (it must not reach the
// application), with KILL_ON_JOB_CLOSE and BREAKAWAY_OK. Answers whether
// there is one: the process is then to be created suspended and joined.
bool open_application_job();

// Puts `process`, created suspended and not yet resumed, in the job; a
// refusal drops the job.
void join_application_job(os_handle process);

// Once the application has ended: the job keeps BREAKAWAY_OK and no longer
// ends what is left in it with the launcher. Nothing without a job. Either
// thread may call it: the main thread after its wait, a console handler
// after the grace period.
void release_application_job();

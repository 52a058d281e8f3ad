// The run of the application: the variables it sees of the launcher, and
// the entry of a library. Both modes come here: the per-run mode's first
// instance sets the variables for the child that runs the application, a
// cache-mode run sets them and enters a library in its own process. A
// program is not entered: it is started in a process of its own
// (launcher/child.h), with the same variables.
#pragma once

#include <cstdint>  // uint64_t

// TOVRAS_ONEFILE_PARENT := this process's id in decimal: the run's first
// process, which the application sees and a per-run child's role decision
// trusts.
void set_parent_variable();

// TOVRAS_ONEFILE_PARENT and TOVRAS_ONEFILE_START of a cache-mode run, which
// enters a library in its own process or starts the program itself,
// whatever was inherited: its own id, and `start`, the run's start (100-ns
// units since 1601).
void set_own_process_variables(uint64_t start);

// TOVRAS_ONEFILE_DIRECTORY and TOVRAS_ORIGINAL_ARGV0.
void set_application_variables();

// Enters the application from `application_dir`, the folder it runs from
// (the unpack directory, or the cache's version or staging folder): the
// launcher's own hand-off of its mode removed from the environment, the
// search of later loads switched to that folder (and the main library's own
// below it) and System32 where the system can, the main library at
// main_entry_path loaded and its run_code called. The process ends with
// its result or with a failure.
[[noreturn]] void enter_application(const char16_t* application_dir);

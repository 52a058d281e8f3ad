// The run of the application: the variables it sees of the launcher, and
// its entry. Both modes come here: the per-run mode's first instance sets
// the variables for the child that enters the application, a cache-mode run
// sets them and enters it in its own process. A main of another kind than a
// library would be entered here as well.
#pragma once

#include <cstdint>  // uint64_t

// TOVRAS_ONEFILE_PARENT := this process's id in decimal: the run's first
// process, which the application sees and a per-run child's role decision
// trusts.
void set_parent_variable();

// TOVRAS_ONEFILE_PARENT and TOVRAS_ONEFILE_START of a run that enters the
// application in its own process, whatever was inherited: its own id, and
// `start`, the run's start (100-ns units since 1601).
void set_own_process_variables(uint64_t start);

// TOVRAS_ONEFILE_DIRECTORY and TOVRAS_ORIGINAL_ARGV0.
void set_application_variables();

// Enters the application from `application_dir`, the folder it runs from
// (the unpack directory, or the cache's version or staging folder): the
// launcher's own hand-off of its mode removed from the environment, the
// folder added for the application's own loads, the main library at
// main_library_path loaded and its run_code called. The process ends with
// its result or with a failure.
[[noreturn]] void enter_application(const char16_t* application_dir);

// Instance roles and the entry into the main library.
#pragma once

// Sets nested_instance when TOVRAS_ONEFILE_PARENT names a live process of
// the same executable; otherwise claims the variable for this process.
void decide_role();

// The first instance's role, whatever the hand-off variables say: a
// cache-mode run, which runs the application in its own process, sets
// TOVRAS_ONEFILE_PARENT to its own id.
void claim_first_instance_role();

// Loads the main library from main_library_path and runs its run_code; the
// process ends with its result or with a failure.
[[noreturn]] void enter_library();

// Instance roles and the entry into the main library.
#pragma once

// Sets nested_instance when TOVRAS_ONEFILE_PARENT names a live process of
// the same executable; otherwise claims the variable for this process.
void decide_role();

// Loads the main library from main_library_path and runs its run_code; the
// process ends with its result or with a failure.
[[noreturn]] void enter_library();

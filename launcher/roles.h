// Instance roles of the per-run mode.
#pragma once

// Sets nested_instance when TOVRAS_ONEFILE_PARENT names a live process of
// the same executable; otherwise claims the variable for this process.
void decide_role();

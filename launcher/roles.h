// Instance roles of the per-run mode.
#pragma once

// Sets nested_instance when `may_nest` and TOVRAS_ONEFILE_PARENT names a
// live process of the same executable; otherwise claims the variable for
// this process. An image whose first entry is a program has no nested
// instance: the program runs in a process of its own.
void decide_role(bool may_nest);

// The run sequence: from the entry point to the exit status.
#pragma once

#include <cstdint>  // int32_t

#include "state/launcher_kind.h"

// Runs the launcher as the template `kind` (kept in launcher_state.kind);
// answers the exit status, or ends the process at a failure. The tests that
// do not look at the difference run the windowed template.
int32_t run_launcher(launcher_kind kind = launcher_kind::windowed);

// The per-run mode: a new directory, a nested instance that runs the
// application, the clean-up. A cache-mode run falls back to it.
int32_t run_per_run();

// Finds the archive in the own image, into payload_data and payload_size.
void locate_archive();

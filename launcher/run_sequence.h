// The run sequence: from the entry point to the exit status.
#pragma once

#include <cstdint>  // int32_t

#include "state/launcher_kind.h"

// Runs the launcher as the template `kind` (kept in launcher_state.kind):
// reads the own image once, then runs one mode, the cache mode
// (launcher/cache/cache_run.h) or the per-run mode (launcher/per_run.h).
// Answers the exit status, or ends the process at a failure. The tests that
// do not look at the difference run the windowed template.
int32_t run_launcher(launcher_kind kind = launcher_kind::windowed);

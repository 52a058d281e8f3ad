// The run sequence: from the entry point to the exit status.
#pragma once

#include <cstdint>  // int32_t

// Runs the launcher; answers the exit status (or ends the process at a failure).
int32_t run_launcher();

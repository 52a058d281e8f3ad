// The per-run mode: a new directory for every run, the application run from
// it (a program started itself, a library by a nested instance), the
// clean-up.
#pragma once

#include <cstdint>  // int32_t

// Runs the per-run mode over what the prologue read of the own image
// (launcher/run_sequence.h). The first instance answers its child's (the
// nested instance's or the program's) exit status; the nested instance
// never returns (the application's run_code ends the process), nor does a
// run that fails.
int32_t run_per_run();

// The process's own argument vector, taken once at the start of the run:
// the runtime's parse of the command line. Kept apart from the state record
// so that path templates ({ARGV0}) need nothing else of it.
#pragma once

#include <cstdint>  // int32_t

extern int32_t launcher_argc;
extern char16_t** launcher_argv;

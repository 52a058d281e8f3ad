// The storage of the state that every layer shares: zero at the start of
// the process, alive until its end.
#include "state/arguments.h"
#include "state/launcher_state.h"

launcher_state_record launcher_state;
int32_t launcher_argc;
char16_t** launcher_argv;

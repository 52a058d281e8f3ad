// The storage of the process-wide state: zero at the start of the process,
// alive until its end.
#include "launcher/state/arguments.h"
#include "launcher/state/launcher_state.h"

launcher_state_record launcher_state;
int32_t launcher_argc;
char16_t** launcher_argv;
bool nested_instance;

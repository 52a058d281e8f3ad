// The console program's entry point, called by the C runtime's start-up
// (-municode). Its arguments are not used: the runtime's argc and argv serve
// instead, as in the windowed program, so that both run one sequence over
// the same vector. Declared without <windows.h>.
#include "launcher/run_sequence.h"

extern "C" int wmain(int, wchar_t**, wchar_t**) { return run_launcher(launcher_kind::console); }

// The windowed program's entry point, called by the C runtime's start-up
// (-municode). Its four parameters are not used; the runtime's argc and argv
// serve instead. Declared without <windows.h>: the parameters are opaque
// here and the x64 calling convention has one form.
#include "launcher/run_sequence.h"

extern "C" int wWinMain(void*, void*, wchar_t*, int) { return run_launcher(launcher_kind::windowed); }

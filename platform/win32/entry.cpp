// Only Win32 specific code: the GUI entry point. Its four parameters are not
// used; the runtime's argc and argv serve instead.
#include "launcher/run_sequence.h"
#include "platform/win32/win32.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) { return run_launcher(); }

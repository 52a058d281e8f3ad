// Only Win32 specific code: console control events and standard handles.
#include "platform/console.h"
#include "platform/win32/win32.h"

static_assert(os_ctrl_c_event == CTRL_C_EVENT && os_ctrl_break_event == CTRL_BREAK_EVENT &&
              os_ctrl_close_event == CTRL_CLOSE_EVENT && os_ctrl_logoff_event == CTRL_LOGOFF_EVENT &&
              os_ctrl_shutdown_event == CTRL_SHUTDOWN_EVENT && os_std_input_handle == STD_INPUT_HANDLE &&
              os_std_output_handle == STD_OUTPUT_HANDLE && os_std_error_handle == STD_ERROR_HANDLE);

// The launcher registers one handler; the system calls it through this
// routine of the system's own type.
static os_console_handler registered_handler;

static BOOL WINAPI console_trampoline(DWORD ctrl_type) { return registered_handler(ctrl_type) ? TRUE : FALSE; }

bool os_set_console_ctrl_handler(os_console_handler handler, bool add) {
    registered_handler = handler;
    return SetConsoleCtrlHandler(console_trampoline, add ? TRUE : FALSE) != 0;
}

os_handle os_get_std_handle(uint32_t which) { return GetStdHandle(which); }

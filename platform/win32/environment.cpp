// Only Win32 specific code: the environment.
#include "platform/environment.h"
#include "platform/win32/win32.h"

// An answer of `size` or more is the room needed, terminator included; 0 stands for an absent
// variable or an empty value.
uint32_t os_get_environment_variable(const char16_t* name, char16_t* buffer, uint32_t size) {
    return GetEnvironmentVariableW(win_text(name), win_text(buffer), size);
}

bool os_set_environment_variable(const char16_t* name, const char16_t* value) {
    return SetEnvironmentVariableW(win_text(name), win_text(value)) != 0;
}

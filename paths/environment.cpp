// The hand-off variables: narrow names, widened for the wide-character
// environment calls.
#include "paths/environment.h"

#include "paths/bounded_text.h"
#include "platform/crt.h"
#include "platform/environment.h"
#include "state/failures.h"

// 39 units of name and the terminator.
constexpr uint32_t name_capacity = 40;
// The largest value the launcher reads: 32767 units and the terminator.
constexpr uint32_t value_capacity = 32768;

void append_widened_bytes(char16_t* output, const char* text, uint32_t room) {
    for (const char* p = text; *p; ++p) {
        const char single[2] = {*p, 0};
        char16_t wide[2];
        if (crt_mbstowcs(wide, single, 2) != 1) abort_run();
        append_unit_bounded(output, wide[0], room);
    }
}

static void widen_name(char16_t* wide_name, const char* name) {
    wide_name[0] = 0;
    append_widened_bytes(wide_name, name, name_capacity);
}

char16_t* env_get(const char* name) {
    char16_t wide_name[name_capacity];
    widen_name(wide_name, name);
    // Static: too large for a comfortable stack frame, and only the main thread reads the environment.
    static char16_t value[value_capacity];
    uint32_t length = os_get_environment_variable(wide_name, value, value_capacity);
    // 0 is an absent or empty variable; value_capacity or more is the room a longer value would need.
    if (length == 0 || length >= value_capacity) return nullptr;
    return crt_wcsdup(value);
}

void env_set(const char* name, const char16_t* value) {
    char16_t wide_name[name_capacity];
    widen_name(wide_name, name);
    os_set_environment_variable(wide_name, value);  // a failure is not looked at
}

void env_unset(const char* name) {
    char16_t wide_name[name_capacity];
    widen_name(wide_name, name);
    os_set_environment_variable(wide_name, nullptr);  // a failure is not looked at
}

// Path templates: literal text with {KEY} placeholders, expanded into a
// fixed buffer. Literal text that does not fit answers false; an expansion
// that does not fit ends the run.
#include "paths/path_template.h"

#include "paths/bounded_text.h"
#include "paths/environment.h"
#include "paths/temp_folder.h"
#include "platform/crt.h"
#include "platform/path_text.h"
#include "platform/processes.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "state/arguments.h"
#include "state/failures.h"

// 1023 units of key name and the terminator.
constexpr uint32_t key_capacity = 1024;

enum class path_key { temp, program, program_base, program_dir, pid, home, cache_dir, time, unknown };

static path_key find_key(const char16_t* key) {
    struct named_key {
        const char16_t* name;
        path_key key;
    };
    static const named_key keys[] = {
        {u"TEMP", path_key::temp},
        {u"PROGRAM", path_key::program},
        {u"PROGRAM_BASE", path_key::program_base},
        {u"PROGRAM_DIR", path_key::program_dir},
        {u"PID", path_key::pid},
        {u"HOME", path_key::home},
        {u"CACHE_DIR", path_key::cache_dir},
        {u"TIME", path_key::time},
    };
    for (const named_key& entry : keys)
        if (crt_wcsicmp(key, entry.name) == 0) return entry.key;
    return path_key::unknown;  // the empty key too
}

static void append_program(char16_t* output, uint32_t room) {
    if (launcher_argc < 1 || !launcher_argv || !launcher_argv[0]) abort_run();
    append_bounded(output, launcher_argv[0], room);
}

// A hand-off variable's value is read once to decide and read again to be
// appended; a value that is gone by then ends the run. Fetched values are
// never freed.
static void append_variable_again(char16_t* output, const char* name, uint32_t room) {
    char16_t* value = env_get(name);
    if (!value) abort_run();
    append_bounded(output, value, room);
}

// Whether every unit of `text` is a digit as the runtime's iswdigit tells
// one; the empty text too.
static bool only_runtime_digits(const char16_t* text) {
    for (const char16_t* p = text; *p; ++p)
        if (!crt_iswdigit(*p)) return false;
    return true;
}

static void append_pid(char16_t* output, uint32_t room) {
    if (char16_t* value = env_get(parent_variable)) {
        if (!only_runtime_digits(value)) abort_run();
        append_variable_again(output, parent_variable, room);
        return;
    }
    char digits[16];
    if (crt_format_long(digits, sizeof digits, static_cast<int32_t>(os_get_current_process_id())) < 0) abort_run();
    append_widened_bytes(output, digits, room);
}

// The start time is stored on first use, so later expansions in this
// process and in its children give the same text.
static void append_time(char16_t* output, uint32_t room) {
    if (env_get(start_variable)) {
        append_variable_again(output, start_variable, room);
        return;
    }
    uint32_t low = 0, high = 0;
    os_get_system_time_as_file_time(&low, &high);
    int64_t count = static_cast<int64_t>(static_cast<uint64_t>(high) << 32 | low);
    char16_t digits[32];
    if (crt_format_long_long_wide(digits, 32, count) < 0) abort_run();
    env_set(start_variable, digits);
    append_bounded(output, digits, room);
}

// Appends the expansion of `key` at `end`, which lies inside an output of
// `room_left` units from `end` on. False when the key is unknown or its
// expansion fails in a way the caller reports.
static bool append_key(char16_t* end, path_key key, uint32_t room_left) {
    switch (key) {
    case path_key::temp:
        return append_temp_folder(end, room_left);
    case path_key::program:
        append_program(end, room_left);
        return true;
    case path_key::program_base: {
        if (!expand_path_spec(end, u"{PROGRAM}", room_left)) return false;
        uint32_t length = text_length(end);
        if (length >= 4 && crt_wcsicmp(end + length - 4, u".exe") == 0) end[length - 4] = 0;
        return true;
    }
    case path_key::program_dir: {
        if (!expand_path_spec(end, u"{PROGRAM}", room_left)) return false;
        // Only the program's own text is searched; forward slashes do not count.
        keep_directory_part(end);
        return true;
    }
    case path_key::pid:
        append_pid(end, room_left);
        return true;
    case path_key::home:
        return append_known_folder(end, os_csidl_profile, room_left);
    case path_key::cache_dir:
        return append_known_folder(end, os_csidl_local_appdata, room_left);
    case path_key::time:
        append_time(end, room_left);
        return true;
    case path_key::unknown:
        break;
    }
    return false;
}

static bool removes_trailing_backslashes(path_key key) {
    return key == path_key::temp || key == path_key::home || key == path_key::cache_dir;
}

bool expand_path_spec(char16_t* output, const char16_t* template_text, uint32_t room) {
    copy_bounded(output, u"", room);
    uint32_t used = 0;  // units of text in the output
    char16_t key[key_capacity];
    uint32_t key_length = 0;
    bool in_placeholder = false;

    for (const char16_t* p = template_text; *p; ++p) {
        char16_t unit = *p;
        if (unit == u'{') {
            // A second '{' starts the key afresh; what was read of it is dropped.
            in_placeholder = true;
            key_length = 0;
            key[0] = 0;
        } else if (unit == u'}' && in_placeholder) {
            in_placeholder = false;
            path_key found = find_key(key);
            if (!append_key(output + used, found, room - used)) return false;
            if (removes_trailing_backslashes(found)) trim_trailing_backslashes(output, 0);
            used = text_length(output);
        } else if (in_placeholder) {
            // A key longer than the buffer ends the run, like any text that outgrows its buffer.
            if (key_length + 1 >= key_capacity) abort_run();
            key[key_length++] = unit;
            key[key_length] = 0;
        } else {
            // Literal text, a '}' without an open placeholder included.
            if (used + 1 >= room) return false;
            output[used++] = unit;
            output[used] = 0;
        }
    }
    // A placeholder still open here is dropped; the output is terminated throughout.
    return true;
}

bool append_known_folder(char16_t* output, int32_t folder, uint32_t room) {
    char16_t path[os_max_path];  // the size the calls require
    // The profile and local application-data folders without the shell
    // where the registry knows them: a normal run needs them, and shell32 is
    // costly to load.
    bool found = folder == os_csidl_profile
                     ? os_get_profile_folder(path)
                     : (folder == os_csidl_local_appdata && os_get_local_app_data_folder(path)) ||
                           os_sh_get_folder_path(folder, os_shgfp_type_current, path) == os_s_ok;
    if (!found) return false;
    append_bounded(output, path, room);
    return true;
}

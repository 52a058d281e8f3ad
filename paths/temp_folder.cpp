// The temporary directory. GetTempPathW gives MAX_PATH units at most: for
// a longer TMP it fails (Wine with ERROR_FILENAME_EXCED_RANGE, and without
// falling through to TEMP), which would end every run. The variable it
// reads is then read here by its rule, and a directory too long for the
// paths below it is taken in its short form. A relative value is refused,
// where GetTempPathW would make it absolute against the current directory:
// the run must not unpack wherever that leads.
#include "paths/temp_folder.h"

#include "paths/bounded_text.h"
#include "paths/environment.h"
#include "platform/crt.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "platform/types.h"
#include "state/failures.h"
#include "state/launcher_state.h"

// What GetTempPathW reads, in its order: the first that is set is taken,
// whatever its value. With none set the call takes the Windows directory,
// which is no place for a run's files.
static const char* const temp_variables[] = {"TMP", "TEMP", "USERPROFILE"};

enum class short_form { used, too_long, none };

// Writes the short form of the directory `path` at `end` when the system
// gives one that fits `room_left` and is at most temp_long_form_units
// long; otherwise nothing, and answers whether there was none at all (the
// directory does not exist, say).
static short_form write_short_form(const char16_t* path, char16_t* end, uint32_t room_left) {
    // The answer is the length written, or the room it would need.
    uint32_t length = os_get_short_path_name(path, end, room_left);
    if (length > 0 && length < room_left) {
        trim_trailing_backslashes(end, 3);
        if (text_length(end) <= temp_long_form_units) return short_form::used;
    }
    end[0] = 0;
    return length == 0 ? short_form::none : short_form::too_long;
}

// A directory from GetTempPathW that is too long for the paths below it
// takes its short form where that is short enough, and stays as the call
// gave it otherwise: such a path has always been used.
static void prefer_short_form(char16_t* end, uint32_t room_left) {
    char16_t* long_form = crt_wcsdup(end);
    if (!long_form) abort_run();
    if (write_short_form(long_form, end, room_left) != short_form::used) copy_bounded(end, long_form, room_left);
    crt_free(long_form);
}

// Notes the variable whose value of `units` units would not do, and why.
static bool refuse_value(const char* name, uint32_t units, const char* reason) {
    launcher_state.temp_refusal = {name, units, reason};
    return false;
}

// Appends the directory that the variable `name` holds, `value` (a copy of
// its own, trimmed here).
static bool append_variable_folder(const char* name, char16_t* value, char16_t* end, uint32_t room_left) {
    uint32_t units = text_length(value);
    if (!is_absolute_path(value)) return refuse_value(name, units, "it is not an absolute path");
    trim_trailing_backslashes(value, 3);
    if (text_length(value) <= temp_long_form_units) {
        if (text_length(value) >= room_left) return false;
        copy_bounded(end, value, room_left);
        return true;
    }
    switch (write_short_form(value, end, room_left)) {
    case short_form::used:
        return true;
    case short_form::too_long:
        return refuse_value(name, units, "its short form does not fit");
    case short_form::none:
        break;
    }
    return refuse_value(name, units, "it has no short form");
}

static bool append_variable_temp_folder(char16_t* end, uint32_t room_left) {
    for (const char* name : temp_variables) {
        char16_t* value = env_get(name);  // never freed, like every fetched value
        if (value) return append_variable_folder(name, value, end, room_left);
    }
    return false;
}

bool append_temp_folder(char16_t* end, uint32_t room_left) {
    launcher_state.temp_refusal = {};
    uint32_t length = os_get_temp_path(room_left, end);
    if (length > 0 && length < room_left && end[length] == 0 && is_absolute_path(end)) {
        trim_trailing_backslashes(end, 3);
        if (text_length(end) > temp_long_form_units) prefer_short_form(end, room_left);
        return true;
    }
    // Any other failure, or an answer that is not absolute, is no directory.
    bool too_long = length == 0 ? os_get_last_error() == os_error_filename_exced_range : length >= room_left;
    end[0] = 0;
    return too_long && append_variable_temp_folder(end, room_left);
}

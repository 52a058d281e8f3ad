// The unpack directory. A first instance never works in a directory that it
// did not create itself: whatever stands at the name beforehand (a planted
// directory, a link to another folder) could hand the application planted
// libraries or make the clean-up delete another folder's files. And nobody
// but the token's user may add a file while the application starts from it,
// whatever the temporary directory lets other users do. An elevated run's
// directory is labelled at its integrity level besides: a process of the
// same user at a lower level (which may write into the same temporary
// directory) must not replace a library there before the elevated
// application loads it.
#include "launcher/target_directory.h"

#include <cstdint>  // int64_t, INT64_MAX

#include "launcher/control_state.h"
#include "launcher/private_folder.h"
#include "paths/bounded_text.h"
#include "paths/environment.h"
#include "paths/path_template.h"
#include "payload/directories.h"
#include "platform/crt.h"
#include "platform/examination.h"
#include "platform/security.h"
#include "platform/system.h"
#include "platform/types.h"
#include "state/failures.h"
#include "state/launcher_state.h"

constexpr uint32_t target_dir_attempts = 5;
constexpr uint32_t start_time_text_capacity = 32;

bool expand_target_dir() {
    char16_t expanded[target_dir_capacity];
    if (!expand_path_spec(expanded, target_template, target_dir_capacity)) return false;
    copy_bounded(launcher_state.target_dir, expanded, target_dir_capacity);
    return true;
}

// The value of a start time made of decimal digits that fit 63 bits; -1
// for any other text.
static int64_t start_time_value(const char16_t* text) {
    if (!text || !*text) return -1;
    int64_t value = 0;
    for (const char16_t* p = text; *p; ++p) {
        if (*p < u'0' || *p > u'9') return -1;
        int64_t digit = *p - u'0';
        if (value > (INT64_MAX - digit) / 10) return -1;
        value = value * 10 + digit;
    }
    return value;
}

// Replaces TOVRAS_ONEFILE_START with a time that the name has not had yet:
// the system time, or one more than the time just used while the clock
// still stands on it (it moves in steps of up to about 16 ms).
static void take_new_start_time() {
    int64_t previous = start_time_value(env_get(start_variable));  // never freed, like every fetched value
    uint32_t low = 0, high = 0;
    os_get_system_time_as_file_time(&low, &high);
    int64_t now = static_cast<int64_t>(static_cast<uint64_t>(high) << 32 | low);
    if (previous >= 0 && now <= previous) now = previous == INT64_MAX ? 0 : previous + 1;
    char16_t digits[start_time_text_capacity];
    if (crt_format_long_long_wide(digits, start_time_text_capacity, now) < 0) abort_run();
    env_unset(start_variable);
    env_set(start_variable, digits);
}

// Notes whether the system dropped the label it was given: Wine keeps none
// (and knows no integrity levels to enforce), so the reaper cannot ask
// others' directories for one. A directory that cannot be read back counts
// as labelled.
static void note_unkept_label(uint32_t level) {
    os_directory_facts facts;
    if (level != 0 && os_inspect_directory(launcher_state.target_dir, &facts))
        control_state.labels_unkept = facts.label_level < level;
}

void create_target_dir() {
    private_judge judge;
    if (!begin_private_judge(&judge)) fail_unpack_directory(os_get_last_error());
    os_directory_security security = private_folder_security(&judge);
    if (!raised_label_level(&security.label_level)) fail_unpack_directory(os_get_last_error());

    for (uint32_t attempt = 1;; ++attempt) {
        // A parent that cannot be made shows as the leaf's own failure.
        ensure_parent_directories(launcher_state.target_dir);
        if (os_create_directory_secured(launcher_state.target_dir, &security)) {
            launcher_state.target_dir_created = true;  // from now on a failure removes it
            note_unkept_label(security.label_level);
            return;
        }
        uint32_t error = os_get_last_error();
        if (error != os_error_already_exists || attempt == target_dir_attempts) fail_unpack_directory(error);
        take_new_start_time();
        if (!expand_target_dir()) fail_expansion(target_template);
    }
}

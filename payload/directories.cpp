// Directory creation: the folders that a path implies, made where missing,
// and a table of the ones known to exist, so that each is asked of the
// system once. Extraction makes the folders of every entry's path with it,
// the per-run mode the parents of its unpack directory, the cache mode its
// base.
#include "payload/directories.h"

#include "paths/bounded_text.h"
#include "paths/path_template.h"
#include "payload/payload_state.h"
#include "platform/crt.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "state/failures.h"

constexpr uint32_t directory_path_capacity = 4096;

// Ends `text` at its last backslash; one in the first unit is never taken.
static bool cut_at_last_backslash(char16_t* text) {
    char16_t* cut = last_backslash(text);
    if (!cut || cut == text) return false;
    *cut = 0;
    return true;
}

// Makes the parent P of `path`: when P cannot be made at once, its own
// parent is made first in the same way, and P is tried a second time. The
// chain climbs only as far as attempts fail and makes the missing ancestors
// on the way back down. Written as a climb and a descent in one buffer
// rather than as a recursion with a buffer per level: a 4095-unit path of
// one-unit components has over 2000 levels.
bool ensure_parent_directories(const char16_t* path) {
    if (!path) abort_run();
    char16_t parent[directory_path_capacity];
    copy_bounded(parent, path, directory_path_capacity);

    if (!cut_at_last_backslash(parent)) return true;  // no parent to make
    if (ensure_directory(parent)) return true;

    // Climb while first attempts fail. The topmost failed level with no
    // parent of its own gets its second attempt at once.
    uint32_t levels_up = 0;
    bool made = false;
    for (;;) {
        if (!cut_at_last_backslash(parent)) {
            made = ensure_directory(parent);
            break;
        }
        ++levels_up;
        if (ensure_directory(parent)) break;
    }
    // Down again: the second attempt of every level below. Only the deepest
    // one's result is answered.
    for (; levels_up > 0; --levels_up) {
        parent[text_length(parent)] = u'\\';
        made = ensure_directory(parent);
    }
    return made;
}

// A heap copy that cannot be had ends the run with the Memory failure, like
// the launcher's other allocations: the table never holds a missing entry.
static void record_directory(const char16_t* path) {
    char16_t* copy = crt_wcsdup(path);
    if (!copy) fail_memory();
    payload_state.created_dirs[payload_state.created_dirs_count++] = copy;
}

bool ensure_directory(const char16_t* path) {
    // The profile folder is known to exist: entry 0, made on the first call.
    if (payload_state.created_dirs_count == 0) {
        char16_t home[directory_path_capacity];
        if (!expand_path_spec(home, u"{HOME}", directory_path_capacity)) fail_expansion(u"{HOME}");
        record_directory(home);
    }
    for (int32_t i = 0; i < payload_state.created_dirs_count; ++i)
        if (texts_equal(path, payload_state.created_dirs[i])) return true;

    // A drive designator ("C:") is no directory to make.
    if (text_length(path) == 2 && path[1] == u':') return true;

    if (!os_create_directory(path) && os_get_last_error() != os_error_already_exists) return false;
    if (payload_state.created_dirs_count < created_dirs_capacity) record_directory(path);
    return true;
}

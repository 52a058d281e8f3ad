// Extraction: each entry becomes a file below target_dir, and the
// directories its name implies are made on the way. The archive records no
// directories, so they are known only from the names.
#include "payload/extraction.h"

#include "paths/bounded_text.h"
#include "paths/path_template.h"
#include "payload/payload_state.h"
#include "payload/stream_reader.h"
#include "platform/crt.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "removal/remove_tree.h"
#include "state/failures.h"
#include "state/launcher_state.h"

constexpr uint32_t directory_path_capacity = 4096;

// The removal walk reaches every file written here.
static_assert(output_path_capacity - 1 <= removal_path_units);

uint64_t extract_entry() {
    uint8_t size_field[archive_size_field_size];
    read_payload(size_field, sizeof size_field);
    uint64_t size = archive_load_le(size_field, sizeof size_field);
    uint64_t remaining = size;

    // A directory that could not be made shows up as the open's failure.
    ensure_parent_directories(payload_state.output_path);

    // Write sharing only: a removal running meanwhile cannot delete the file
    // while it is open. A failure while it is open closes it before its
    // removal, from output_file.
    os_handle file = os_create_file(payload_state.output_path, os_generic_write, os_file_share_write,
                                    os_create_always, 0);
    if (file == os_invalid_handle()) fail_open(payload_state.output_path);
    launcher_state.output_file = file;

    while (remaining > 0) {
        uint32_t piece = remaining < copy_buffer_size ? static_cast<uint32_t>(remaining) : copy_buffer_size;
        read_payload(payload_state.copy_buffer, piece);
        // Only success is tested; the count written is not compared.
        if (!os_write_file(file, payload_state.copy_buffer, piece)) fail_write();
        remaining -= piece;
    }
    launcher_state.output_file = nullptr;
    os_close_handle(file);
    return size;
}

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

// The removal walk. A stack of open directory handles, a level for each
// directory from root down, instead of a recursion: a 4095-unit path of
// one-unit names has over 2000 levels. Each entry is opened relative to
// its directory's handle and listed through it, so Windows resolves no
// path again at depth (Wine's server still does), and a name that the walk
// stands on cannot be swapped: the handles share no delete. Deletes go through the entry's own handle, after
// its final path is checked against root's. The handles exclude a second
// walk of the same tree, so walks are serialised under one lock (the
// console handler's thread and the main thread may both remove), and the
// walk's state, too large for a handler thread's frame, is kept once.
#include "removal/remove_tree.h"

#include "platform/extended_path.h"
#include "platform/files.h"
#include "platform/open_entries.h"
#include "platform/sync.h"
#include "platform/system.h"
#include "platform/types.h"

constexpr uint32_t removal_retries = 20;  // after the first walk: 21 at most
constexpr uint32_t retry_pause_ms = 100;
// The extended form of the longest path and its terminator.
constexpr uint32_t root_path_capacity = removal_path_units + os_extended_overhead_units + 1;
// Each level adds a '\' and one unit at least: every tree extraction makes.
constexpr uint32_t walk_depth_capacity = (root_path_capacity + 2) / 2;
// Final paths may be longer than the names extraction wrote (a device name
// in place of a drive): room for twice the longest.
constexpr uint32_t final_path_capacity = os_final_path_room;
static_assert(final_path_capacity >= 2 * root_path_capacity);

struct tree_walk {
    char16_t root_path[root_path_capacity];    // root in extended-length form
    char16_t root_final[final_path_capacity];  // the final path of root's handle
    uint32_t root_final_length;
    char16_t final_path[final_path_capacity];  // the entry at hand's
    os_handle levels[walk_depth_capacity];     // the open handle of each directory from root down
    uint32_t depth;                            // levels open: the deepest one's entries lie this far below root
    os_find_data found;                        // the entry at hand, as its directory listed it
};

static os_lock walk_lock;
static tree_walk walk;  // under walk_lock

static bool is_dot_name(const char16_t* name) {
    return name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0));
}

// Answers whether the listed name is one component: not empty, "." or "..",
// and holding no '\' or '/', whatever a file system reported.
static bool is_plain_name(const char16_t* name) {
    if (!name[0] || is_dot_name(name)) return false;
    for (const char16_t* p = name; *p; ++p)
        if (*p == u'\\' || *p == u'/') return false;
    return true;
}

// Answers whether the open entry's final path lies below root's: what the
// handle reaches, not what its name says (a link that the platform shows
// as a plain file or folder reaches elsewhere).
static bool reaches_below_root(tree_walk* w, os_handle entry) {
    uint32_t length = os_get_entry_final_path(entry, w->final_path, final_path_capacity);
    if (length == 0 || length >= final_path_capacity || length <= w->root_final_length + 1) return false;
    for (uint32_t i = 0; i < w->root_final_length; ++i)
        if (w->final_path[i] != w->root_final[i]) return false;
    return w->final_path[w->root_final_length] == u'\\';
}

// Clears a read-only attribute through the handle: the entry could not be
// deleted otherwise, and the handle reaches the entry itself.
static void clear_read_only(os_handle entry, uint32_t attributes) {
    if (!(attributes & os_file_attribute_readonly)) return;
    uint32_t rest = attributes & ~os_file_attribute_readonly;
    os_set_entry_attributes(entry, rest ? rest : os_file_attribute_normal);
}

// Deletes the open entry that is no directory, which a read-only
// attribute, read only then, may keep from the first try.
static void delete_file_entry(os_handle entry) {
    if (os_delete_entry(entry) || os_get_last_error() != os_error_access_denied) return;
    uint32_t attributes = 0;
    if (!os_get_entry_attributes(entry, &attributes) || !(attributes & os_file_attribute_readonly)) return;
    clear_read_only(entry, attributes);
    os_delete_entry(entry);
}

// Takes an entry that the listing reported as no directory: opened as one
// that is none (the open itself tells, whatever the listing said), so that
// the common case needs no query of its kind. Answers false when it is a
// directory after all.
static bool take_file_entry(tree_walk* w) {
    os_handle entry = os_open_file_entry(w->levels[w->depth - 1], w->found.name);
    if (entry == os_invalid_handle()) return os_get_last_error() != os_error_is_a_directory;
    if (reaches_below_root(w, entry)) delete_file_entry(entry);
    os_close_handle(entry);
    return true;
}

// Deals with the entry in found, which lies in the deepest level's
// directory: opened on itself and judged by its handle, a directory is
// entered as a new level, anything else (a reparse point included) deleted
// through the handle. A directory beyond the stack's reach is deleted only
// if empty. What cannot be deleted, or is refused, stays; the directories
// above it then stay too, and the walk's answer tells.
static void remove_or_enter_entry(tree_walk* w) {
    if (!is_plain_name(w->found.name)) return;
    if (!(w->found.attributes & os_file_attribute_directory) && take_file_entry(w)) return;
    os_handle entry = os_open_entry(w->levels[w->depth - 1], w->found.name);
    if (entry == os_invalid_handle()) return;
    uint32_t attributes = 0;
    if (!os_get_entry_attributes(entry, &attributes) || !reaches_below_root(w, entry)) {
        os_close_handle(entry);
        return;
    }
    clear_read_only(entry, attributes);
    bool plain_directory =
        (attributes & os_file_attribute_directory) && !(attributes & os_file_attribute_reparse_point);
    if (plain_directory && w->depth < walk_depth_capacity) {
        w->levels[w->depth++] = entry;
        return;
    }
    os_delete_entry(entry);
    os_close_handle(entry);
}

// Closes the deepest level. Below root, its directory (as empty now as it
// gets) is deleted through its handle first: no name of it could be.
static void leave_level(tree_walk* w) {
    os_handle directory = w->levels[--w->depth];
    if (w->depth > 0) os_delete_entry(directory);
    os_close_handle(directory);
}

// Removes everything below root, bottom up; root's level stays open.
static void walk_below(tree_walk* w) {
    while (w->depth > 0) {
        if (os_next_entry(w->levels[w->depth - 1], &w->found)) remove_or_enter_entry(w);
        else if (w->depth == 1) return;
        else leave_level(w);
    }
}

// After a failed open: whether the name is free.
static bool nothing_there() {
    uint32_t error = os_get_last_error();
    return error == os_error_file_not_found || error == os_error_path_not_found;
}

// The walk of root, opened as `root`; answers whether it is gone.
static bool walk_root(tree_walk* w, os_handle root, removal_judge judge, const void* context) {
    uint32_t attributes = 0;
    if (!os_get_entry_attributes(root, &attributes) || !(attributes & os_file_attribute_directory)) return false;
    if (judge && !judge(root, context)) return false;
    if (attributes & os_file_attribute_reparse_point) return os_delete_entry(root);  // the link alone
    w->root_final_length = os_get_entry_final_path(root, w->root_final, final_path_capacity);
    if (w->root_final_length == 0 || w->root_final_length >= final_path_capacity) return false;
    clear_read_only(root, attributes);
    w->levels[0] = root;
    w->depth = 1;
    walk_below(w);
    w->depth = 0;
    // Fails while anything is left below.
    return os_delete_entry(root);
}

bool remove_tree(const char16_t* root, removal_judge judge, const void* context) {
    if (!root || !os_extended_form_of(root).extended) return false;
    os_acquire_lock(&walk_lock);
    tree_walk* w = &walk;
    bool gone = false;
    if (os_extended_path(root, w->root_path, root_path_capacity) != 0) {
        os_handle handle = os_open_entry(nullptr, w->root_path);
        if (handle == os_invalid_handle()) {
            gone = nothing_there();  // gone already when another walk was first
        } else {
            gone = walk_root(w, handle, judge, context);
            os_close_handle(handle);
        }
    }
    os_release_lock(&walk_lock);
    return gone;
}

void remove_tree_bounded(const char16_t* root) {
    remove_tree(root);
    for (uint32_t retry = 0; retry < removal_retries; ++retry) {
        // Gone, or something else than a directory stands there: done. Another
        // removal running at the same time ends this one the same way.
        uint32_t attributes = os_get_file_attributes(root);
        if (attributes == os_invalid_file_attributes || !(attributes & os_file_attribute_directory)) return;
        os_sleep(retry_pause_ms);
        remove_tree(root);
    }
    // Whatever is left after the last walk stays, unreported.
}

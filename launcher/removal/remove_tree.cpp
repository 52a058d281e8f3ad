// The removal walk. One path buffer and one stack of open enumerations, a
// level for each directory from root down, instead of a recursion with a
// buffer per level: a 4095-unit path of one-unit names has over 2000
// levels. The buffer holds the extended-length form, so that paths over 260
// units are reached whatever the system's long-path policy. Everything
// lives in the caller's frame: the console handler's thread and the main
// thread may walk at the same time.
#include "launcher/removal/remove_tree.h"

#include "platform/extended_path.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/types.h"

constexpr uint32_t removal_retries = 20;  // after the first walk: 21 at most
constexpr uint32_t retry_pause_ms = 100;
constexpr uint32_t pattern_units = 2;  // "\*" behind a directory's path
// The extended form of the longest path, a pattern behind it, the terminator.
constexpr uint32_t walk_path_capacity = removal_path_units + os_extended_overhead_units + pattern_units + 1;
// Each level adds a '\' and one unit at least.
constexpr uint32_t walk_depth_capacity = walk_path_capacity / 2;

struct tree_walk {
    const char16_t* root;                   // as given: what the check before each delete compares with
    char16_t path[walk_path_capacity];      // the entry at hand, in extended-length form
    uint32_t length;                        // of path
    os_handle levels[walk_depth_capacity];  // the open enumeration of each directory from root down
    uint32_t depth;                         // levels open: the deepest one's entries lie this far below root
    os_find_data found;                     // the entry at hand, as its enumeration reported it
};

// Answers whether the path names an entry exactly `levels` levels below the
// root as given: root's extended-length form, then `levels` components,
// none of them empty, "." or "..", none holding a '/'. Asked before each
// delete, whatever a file system reported as a name.
static bool lies_below(const tree_walk* w, uint32_t levels) {
    os_extended_form form = os_extended_form_of(w->root);
    const char16_t* p = w->path;
    for (const char16_t* q = form.prefix; *q; ++q, ++p)
        if (*p != *q) return false;
    for (const char16_t* q = w->root + form.skipped; *q; ++q, ++p)
        if (*p != *q) return false;
    for (uint32_t level = 0; level < levels; ++level) {
        if (*p++ != u'\\') return false;
        const char16_t* name = p;
        for (; *p && *p != u'\\'; ++p)
            if (*p == u'/') return false;
        uint32_t n = static_cast<uint32_t>(p - name);
        if (n == 0 || (name[0] == u'.' && (n == 1 || (n == 2 && name[1] == u'.')))) return false;
    }
    return *p == 0;
}

static bool is_dot_name(const char16_t* name) {
    return name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0));
}

static void cut_to(tree_walk* w, uint32_t length) {
    w->length = length;
    w->path[length] = 0;
}

// Appends '\' and `name` to the path; false, the path unchanged, when they
// do not fit with a pattern behind them.
static bool append_name(tree_walk* w, const char16_t* name) {
    uint32_t n = 0;
    while (n < os_find_name_capacity && name[n]) ++n;
    if (w->length + 1 + n + pattern_units + 1 > walk_path_capacity) return false;
    w->path[w->length++] = u'\\';
    for (uint32_t i = 0; i < n; ++i) w->path[w->length++] = name[i];
    w->path[w->length] = 0;
    return true;
}

// Opens the enumeration of the directory at the path as the deepest level;
// found then holds its first entry. False when it cannot be listed.
static bool open_level(tree_walk* w) {
    if (w->depth == walk_depth_capacity) return false;
    uint32_t length = w->length;  // append_name and remove_tree keep the room for the pattern
    w->path[length] = u'\\';
    w->path[length + 1] = u'*';
    w->path[length + 2] = 0;
    os_handle find = os_find_first_file(w->path, &w->found);
    cut_to(w, length);
    if (find == os_invalid_handle()) return false;
    w->levels[w->depth++] = find;
    return true;
}

// Enters the directory at the path, its read-only attribute cleared first
// (it could not be removed afterwards); one that cannot be listed is still
// removed if it is empty. Answers whether it was entered.
static bool enter_directory(tree_walk* w) {
    if (w->found.attributes & os_file_attribute_readonly) os_set_file_attributes(w->path, os_file_attribute_normal);
    if (open_level(w)) return true;
    os_remove_directory(w->path);
    return false;
}

// Removes the entry at the path that is not entered: a reparse point as the
// link itself (what it leads to is never touched, nor are its attributes
// changed: the call would reach the target), a file after its read-only
// attribute is cleared.
static void remove_entry(const tree_walk* w) {
    uint32_t attributes = w->found.attributes;
    if (attributes & os_file_attribute_reparse_point) {
        if (attributes & os_file_attribute_directory) os_remove_directory(w->path);
        else os_delete_file(w->path);
        return;
    }
    if (attributes & os_file_attribute_readonly) os_set_file_attributes(w->path, os_file_attribute_normal);
    os_delete_file(w->path);
}

// Deals with the entry in found, which lies in the deepest level's
// directory: a directory is entered (answers true: found then holds its
// first entry), anything else removed. What cannot be removed, or is
// refused, stays; the directories above it then stay too, and the walk's
// answer tells.
static bool take_entry(tree_walk* w) {
    if (is_dot_name(w->found.name)) return false;
    uint32_t parent_length = w->length;
    uint32_t attributes = w->found.attributes;
    bool entered = false;
    if (append_name(w, w->found.name) && lies_below(w, w->depth)) {
        if ((attributes & os_file_attribute_directory) && !(attributes & os_file_attribute_reparse_point))
            entered = enter_directory(w);
        else
            remove_entry(w);
    }
    if (!entered) cut_to(w, parent_length);
    return entered;
}

// Closes the deepest level's enumeration. Below root, its directory (as
// empty now as it gets) is removed and the path moves up to the parent: the
// last component, checked when it was entered, holds no '\'.
static void leave_level(tree_walk* w) {
    os_find_close(w->levels[--w->depth]);
    if (w->depth == 0) return;
    if (lies_below(w, w->depth)) os_remove_directory(w->path);
    uint32_t cut = w->length;
    while (cut > 0 && w->path[cut - 1] != u'\\') --cut;
    cut_to(w, cut - 1);
}

// Removes everything below the root at the path, bottom up.
static void walk_below(tree_walk* w) {
    bool have_entry = open_level(w);
    if (!have_entry) return;
    while (w->depth > 0) {
        if (!have_entry) have_entry = os_find_next_file(w->levels[w->depth - 1], &w->found);
        if (have_entry) have_entry = take_entry(w);
        else leave_level(w);
    }
}

// After a failed attributes query: whether the name is free.
static bool nothing_there() {
    uint32_t error = os_get_last_error();
    return error == os_error_file_not_found || error == os_error_path_not_found;
}

bool remove_tree(const char16_t* root) {
    tree_walk w;
    w.root = root;
    w.depth = 0;
    if (!root || !os_extended_form_of(root).extended) return false;
    w.length = os_extended_path(root, w.path, walk_path_capacity - pattern_units);
    if (w.length == 0) return false;
    uint32_t attributes = os_get_file_attributes(w.path);
    if (attributes == os_invalid_file_attributes) return nothing_there();
    if (!(attributes & os_file_attribute_directory) || !lies_below(&w, 0)) return false;
    if (attributes & os_file_attribute_reparse_point) return os_remove_directory(w.path);  // the link alone
    if (attributes & os_file_attribute_readonly) os_set_file_attributes(w.path, os_file_attribute_normal);
    walk_below(&w);
    // Fails while anything is left below; gone already when another walk was quicker.
    return os_remove_directory(w.path) || nothing_there();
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

// Every removal is claimed by a rename first, as the reaper claims a
// directory, so that two sweeps never walk one folder; a version is claimed
// only while its lock is held without sharing, so that no run starts from
// it meanwhile, and its index goes first, so that no run takes it for whole.
#include "launcher/cache/cache_sweep.h"

#include "launcher/cache/cache_names.h"
#include "launcher/cache/cache_place.h"
#include "paths/bounded_text.h"
#include "platform/examination.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/types.h"
#include "removal/remove_tree.h"

// What an entry of the application's folder is, by its name alone; a link
// is none of the launcher's.
static cache_name parse_entry(const os_find_data* found) {
    if (found->attributes & os_file_attribute_reparse_point) return {cache_name_kind::none, 0, 0};
    return parse_cache_name(found->name, (found->attributes & os_file_attribute_directory) != 0);
}

// app '\' the first `units` units of `name` and `suffix`.
static bool app_path(char16_t* path, const char16_t* name, uint32_t units, const char16_t* suffix) {
    return join_bounded(path, cache_place.app, name, units, suffix, cache_path_capacity);
}

// Whether a lock that a run may hold stands free: it is opened without
// sharing, and kept open (in *held) while the claim goes on. A lock that
// is not there is free too.
static bool lock_free(const char16_t* path, os_handle* held) {
    *held = os_create_file(path, os_generic_read, 0, os_open_existing, 0);
    if (*held != os_invalid_handle()) return true;
    return os_get_last_error() == os_error_file_not_found;
}

static bool older_than(uint64_t time, uint64_t age) {
    return time <= cache_place.start && cache_place.start - time >= age;
}

// Claims the folder `from` by renaming it to `to`, then removes it.
static bool claim_and_remove(const char16_t* from, const char16_t* to, const private_judge* judge) {
    uint64_t created = 0;
    if (!is_private_directory(judge, from, &created) || !os_rename_directory(from, to)) return false;
    return remove_tree(to, may_remove_private, judge);
}

static bool sweep_version(const os_find_data* found, const private_judge* judge) {
    if (texts_equal(found->name, cache_place.key)) return false;
    char16_t lock[cache_path_capacity], index[cache_path_capacity], from[cache_path_capacity], to[cache_path_capacity];
    if (!app_path(lock, found->name, cache_key_units, cache_lock_suffix) ||
        !app_path(index, found->name, cache_key_units, cache_index_suffix) ||
        !app_path(from, found->name, cache_key_units, u"") || !cache_sibling_path(to, found->name, cache_aside_suffix))
        return false;
    os_handle held = os_invalid_handle();
    if (!lock_free(lock, &held)) return false;
    uint64_t used = 0;
    bool unused = held == os_invalid_handle() || (os_get_last_write_time(held, &used) && older_than(used, sweep_unused_age));
    bool removed = false;
    if (unused) {
        os_delete_file(index);  // one left behind only fails its check once the folder is gone
        removed = claim_and_remove(from, to, judge);
    }
    if (held != os_invalid_handle()) os_close_handle(held);
    if (removed) os_delete_file(lock);  // a run that opened it meanwhile keeps it
    return removed;
}

static bool sweep_leftover(const os_find_data* found, const cache_name* what, const private_judge* judge) {
    if (!older_than(what->time, sweep_leftover_age)) return false;
    char16_t from[cache_path_capacity], to[cache_path_capacity];
    if (!app_path(from, found->name, text_length(found->name), u"")) return false;
    if (what->kind == cache_name_kind::new_index) return os_delete_file(from);
    const char16_t* suffix = what->kind == cache_name_kind::aside ? cache_aside_again_suffix : cache_aside_suffix;
    if (!app_path(to, found->name, what->stem_units, suffix)) return false;
    if (what->kind == cache_name_kind::staging) {
        // A run from the staging folder holds its lock, deleted when it ends.
        char16_t lock[cache_path_capacity];
        os_handle held = os_invalid_handle();
        if (!app_path(lock, found->name, what->stem_units, cache_lock_suffix) || !lock_free(lock, &held)) return false;
        bool removed = claim_and_remove(from, to, judge);
        if (held != os_invalid_handle()) os_close_handle(held);
        return removed;
    }
    return claim_and_remove(from, to, judge);
}

// The listing is kept first, so that no rename changes it under the search.
static os_find_data listed[sweep_examined_limit];

void sweep_old_versions(const private_judge* judge) {
    char16_t pattern[cache_path_capacity];
    if (!app_path(pattern, u"*", 1, u"")) return;
    uint32_t count = 0;
    os_find_data found;
    os_handle search = os_find_first_file(pattern, &found);
    if (search == os_invalid_handle()) return;
    do listed[count++] = found;
    while (count < sweep_examined_limit && os_find_next_file(search, &found));
    os_find_close(search);
    uint32_t removed = 0;
    for (uint32_t i = 0; i < count && removed < sweep_removed_limit; ++i) {
        cache_name what = parse_entry(&listed[i]);
        bool gone = false;
        switch (what.kind) {
        case cache_name_kind::version: gone = sweep_version(&listed[i], judge); break;
        case cache_name_kind::staging:
        case cache_name_kind::aside:
        case cache_name_kind::aside_again:
        case cache_name_kind::new_index: gone = sweep_leftover(&listed[i], &what, judge); break;
        default: break;  // none of the launcher's, or an index or a lock, which go with their folder
        }
        if (gone) ++removed;
    }
}

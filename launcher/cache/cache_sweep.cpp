// Every removal is claimed by a rename first, as the reaper claims a
// directory, so that two sweeps never walk one folder; a version is claimed
// only while its lock is held without sharing, so that no run starts from
// it meanwhile, and its index goes first, so that no run takes it for whole.
#include "launcher/cache/cache_sweep.h"

#include "launcher/cache/cache_place.h"
#include "paths/bounded_text.h"
#include "platform/examination.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/types.h"
#include "removal/remove_tree.h"

constexpr uint32_t process_id_digits = 10;
constexpr uint32_t time_digits = 19;

enum class leftover_kind : uint8_t { none, version, staging, aside, aside_again, index_temporary };

struct leftover {
    leftover_kind kind;
    uint64_t time;  // from the name: when its run made it
};

static bool is_key(const char16_t* name) {
    for (uint32_t i = 0; i < cache_key_units; ++i)
        if (!((name[i] >= u'0' && name[i] <= u'9') || (name[i] >= u'a' && name[i] <= u'f'))) return false;
    return true;
}

// What an entry of the application's folder is, by its name alone.
static leftover parse_leftover(const os_find_data* found) {
    leftover none = {leftover_kind::none, 0};
    const char16_t* name = found->name;
    if (text_length(name) < cache_key_units || !is_key(name)) return none;
    const char16_t* rest = name + cache_key_units;
    bool directory = (found->attributes & os_file_attribute_directory) != 0;
    if (found->attributes & os_file_attribute_reparse_point) return none;
    if (*rest == 0) return directory ? leftover{leftover_kind::version, 0} : none;
    uint64_t process_id = 0, time = 0;
    const char16_t* after = *rest == u'.' ? after_decimal(rest + 1, process_id_digits, &process_id) : nullptr;
    if (after && *after == u'.') after = after_decimal(after + 1, time_digits, &time);
    else after = nullptr;
    if (!after) return none;
    if (directory && texts_equal(after, u".tmp")) return {leftover_kind::staging, time};
    if (directory && texts_equal(after, u".old")) return {leftover_kind::aside, time};
    if (directory && texts_equal(after, u".old2")) return {leftover_kind::aside_again, time};
    if (!directory && texts_equal(after, u".new")) return {leftover_kind::index_temporary, time};
    return none;
}

// app '\' name, with `cut` units of the name's end replaced by `suffix`.
static bool path_of(char16_t* path, const char16_t* name, uint32_t cut, const char16_t* suffix) {
    uint32_t kept = text_length(name) - cut;
    if (text_length(cache_place.app) + 1 + kept + text_length(suffix) + 1 > cache_path_capacity) return false;
    copy_bounded(path, cache_place.app, cache_path_capacity);
    append_unit_bounded(path, u'\\', cache_path_capacity);
    uint32_t end = text_length(path);
    for (uint32_t i = 0; i < kept; ++i) path[end + i] = name[i];
    path[end + kept] = 0;
    append_bounded(path, suffix, cache_path_capacity);
    return true;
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
    if (!path_of(lock, found->name, 0, u".lock") || !path_of(index, found->name, 0, u".index") ||
        !path_of(from, found->name, 0, u"") || !cache_sibling_path(to, found->name, u".old"))
        return false;
    os_handle held = os_invalid_handle();
    if (!lock_free(lock, &held)) return false;
    uint64_t used = 0;
    bool unused = held == os_invalid_handle() || (os_get_last_write_time(held, &used) && older_than(used, sweep_unused_age));
    bool removed = false;
    if (unused) {
        os_delete_file(index);  // not examined: without its index the version is absent in any case
        removed = claim_and_remove(from, to, judge);
    }
    if (held != os_invalid_handle()) os_close_handle(held);
    if (removed) os_delete_file(lock);  // a run that opened it meanwhile keeps it
    return removed;
}

static bool sweep_leftover(const os_find_data* found, const leftover* what, const private_judge* judge) {
    if (!older_than(what->time, sweep_leftover_age)) return false;
    char16_t from[cache_path_capacity], to[cache_path_capacity];
    if (!path_of(from, found->name, 0, u"")) return false;
    if (what->kind == leftover_kind::index_temporary) return os_delete_file(from);
    const char16_t* suffix = what->kind == leftover_kind::aside ? u".old2" : u".old";
    uint32_t cut = what->kind == leftover_kind::staging ? 4 : what->kind == leftover_kind::aside ? 4 : 5;
    if (!path_of(to, found->name, cut, suffix)) return false;
    if (what->kind == leftover_kind::staging) {
        // A run from the staging folder holds its lock, deleted when it ends.
        char16_t lock[cache_path_capacity];
        os_handle held = os_invalid_handle();
        if (!path_of(lock, found->name, 4, u".lock") || !lock_free(lock, &held)) return false;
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
    if (!path_of(pattern, u"*", 0, u"")) return;
    uint32_t count = 0;
    os_find_data found;
    os_handle search = os_find_first_file(pattern, &found);
    if (search == os_invalid_handle()) return;
    do listed[count++] = found;
    while (count < sweep_examined_limit && os_find_next_file(search, &found));
    os_find_close(search);
    uint32_t removed = 0;
    for (uint32_t i = 0; i < count && removed < sweep_removed_limit; ++i) {
        leftover what = parse_leftover(&listed[i]);
        bool gone = what.kind == leftover_kind::none      ? false
                    : what.kind == leftover_kind::version ? sweep_version(&listed[i], judge)
                                                          : sweep_leftover(&listed[i], &what, judge);
        if (gone) ++removed;
    }
}

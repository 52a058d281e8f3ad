// The reaping of killed runs' directories, after the run's own clean-up so
// that start-up pays nothing. A directory is removed only when its run is
// over and nobody but the token's user could have put anything into it: a
// privileged launcher must never be made to delete files for somebody else
// (a junction swapped in under a directory that another user may write to is
// the classic way), nor by a process of the same user at a lower integrity
// level when the token is elevated. It is claimed by a rename first, so
// that two reapers never walk one directory and a directory whose files are
// still open is left alone, and judged again through the handle that the
// walk holds. A live child of the run that has a module loaded from it
// keeps it, whatever the clock says. The work is bounded, and nothing of it
// can fail the run.
#include "launcher/reaper.h"

#include "launcher/control_state.h"
#include "launcher/private_folder.h"
#include "paths/bounded_text.h"
#include "platform/examination.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/processes.h"
#include "platform/system.h"
#include "platform/types.h"
#include "removal/remove_tree.h"
#include "state/launcher_state.h"

constexpr char16_t name_prefix[] = u"onefile_";
// A claim's two names: a stale claim is taken up by renaming it to the
// other, which one reaper alone can do.
constexpr char16_t claim_suffix[] = u".reap";
constexpr char16_t reclaim_suffix[] = u".reap2";
constexpr char16_t search_pattern[] = u"onefile_*";
// The longest path that the platform hands on in extended-length form.
constexpr uint32_t reap_path_capacity = target_dir_capacity;
constexpr uint32_t process_id_digits = 10;
constexpr uint32_t start_time_digits = 19;
constexpr uint64_t no_time = ~0ull;

// What one run of the reaper knows of itself.
struct reap_scan {
    char16_t parent[target_dir_capacity];  // target_dir's parent: where every first instance unpacks
    private_judge judge;  // its label level is 0 for a token at medium, or where labels are not kept
    uint64_t now;
};

// Answers whether `name` has exactly the shape of an unpack directory,
// "onefile_" PID '_' TIME, or of one claimed by a reaper (the same and
// ".reap" or ".reap2"), with the PID that it names and its claim suffix
// (none for an unclaimed one).
static bool parse_name(const char16_t* name, uint32_t* process_id, const char16_t** claim) {
    uint64_t pid = 0, time = 0;
    const char16_t* rest = after_prefix(name, name_prefix);  // the launcher writes it in lower case
    if (rest) rest = after_decimal(rest, process_id_digits, &pid);
    if (!rest || *rest != u'_' || pid > 0xFFFFFFFFull) return false;
    rest = after_decimal(rest + 1, start_time_digits, &time);
    if (!rest) return false;
    *claim = nullptr;
    if (*rest != 0) {
        if (texts_equal(rest, claim_suffix)) *claim = claim_suffix;
        else if (texts_equal(rest, reclaim_suffix)) *claim = reclaim_suffix;
        else return false;
    }
    *process_id = static_cast<uint32_t>(pid);
    return true;
}

// A module snapshot's search for a module inside the directory of a given
// name: any component of the module's path but its last, letter case
// ignored (the child may have spelled the temporary directory otherwise).
struct module_search {
    const char16_t* name;
    bool found;
};

static bool look_at_module(const char16_t* path, void* context) {
    module_search* search = static_cast<module_search*>(context);
    for (const char16_t* p = path; *p; ++p) {
        if (*p != u'\\') continue;
        const char16_t* q = p + 1;
        const char16_t* n = search->name;
        while (*n && ascii_upper(*q) == ascii_upper(*n)) ++q, ++n;
        if (!*n && *q == u'\\') {
            search->found = true;
            return false;
        }
    }
    return true;
}

// Answers whether the process has a module loaded from the directory named
// `name`; a snapshot that cannot be had counts as one.
static bool loads_from(uint32_t process_id, const char16_t* name) {
    module_search search = {name, false};
    if (!os_visit_process_modules(process_id, look_at_module, &search)) return true;
    return search.found;
}

// Answers whether a process whose parent id is `parent_id`, created before
// `until`, still runs and belongs to the directory named `name`: the child
// of a killed first instance, which runs the application from it. It does
// when it was created at `from` or later, or when it has a module loaded
// from the directory (a folder's creation time is not always its own: Wine
// reports its last change). A snapshot that cannot be had, or a child that
// cannot be inspected, counts as one.
static bool child_keeps_directory(uint32_t parent_id, const char16_t* name, uint64_t from, uint64_t until) {
    os_process_facts children[os_child_processes_capacity];
    uint32_t count = 0;
    if (!os_find_child_processes(parent_id, children, os_child_processes_capacity, &count)) return true;
    for (uint32_t i = 0; i < count; ++i) {
        const os_process_facts& child = children[i];
        if (child.state == os_process_unknown) return true;
        if (child.state != os_process_running || child.creation_time >= until) continue;
        if (child.creation_time >= from || loads_from(child.process_id, name)) return true;
    }
    return false;
}

// Answers whether the run of process `process_id`, whose directory `name`
// was created at `created`, is over. Its first instance was created before
// the directory: a process with the id that was created later has the id
// anew, and the children of that process (all created after it, while the
// first instance's were created before it ended) keep nothing. A process
// that cannot be inspected counts as the run's own.
static bool run_is_over(uint32_t process_id, const char16_t* name, uint64_t created) {
    uint64_t holder_created = 0;
    os_process_state state = os_query_process(process_id, &holder_created);
    if (state == os_process_unknown) return false;
    if (state == os_process_running && holder_created <= created) return false;
    uint64_t until = state == os_process_running ? holder_created : no_time;
    return !child_keeps_directory(process_id, name, created, until);
}

// Removes a claimed directory: its ten minutes start anew (a rename keeps
// the creation time, so a claim would otherwise look as old as the run),
// and one walk removes it once it has judged it again, under its new name,
// through the handle that it walks with. Answers whether it is gone.
static bool remove_claimed_directory(const reap_scan* scan, const char16_t* claimed) {
    os_set_creation_time(claimed, scan->now);  // a failure only lets the next reaper join sooner
    return remove_tree(claimed, may_remove_private, &scan->judge);
}

// Claims the directory at `path` by renaming it to the first `name_units`
// units of `name` with `suffix`, then removes it. Windows refuses the
// rename while a file below is open or mapped, and only one of two reapers
// renames the same name: either way the directory is left. Answers whether
// it is gone.
static bool claim_and_remove(const reap_scan* scan, const char16_t* path, const char16_t* name, uint32_t name_units,
                             const char16_t* suffix) {
    char16_t claimed[reap_path_capacity];
    if (!join_bounded(claimed, scan->parent, name, name_units, suffix, reap_path_capacity)) return false;
    if (!os_rename_directory(path, claimed)) return false;
    return remove_claimed_directory(scan, claimed);
}

// Looks at one entry that the search found; answers whether it removed a
// directory (one that is gone, not one that a walk only began).
static bool reap_entry(const reap_scan* scan, const os_find_data* found) {
    uint32_t process_id = 0;
    const char16_t* claim = nullptr;
    // A link is never taken for a directory of its own, whatever it leads to.
    if (!(found->attributes & os_file_attribute_directory) || (found->attributes & os_file_attribute_reparse_point))
        return false;
    if (!parse_name(found->name, &process_id, &claim)) return false;
    uint32_t name_units = text_length(found->name);
    char16_t path[reap_path_capacity];
    if (!join_bounded(path, scan->parent, found->name, name_units, u"", reap_path_capacity)) return false;
    uint64_t created = 0;
    if (!is_private_directory(&scan->judge, path, &created)) return false;
    if (claim) {
        // A reaper may still be at work on a claim younger than ten minutes.
        if (scan->now < created || scan->now - created < reap_claim_stale_age) return false;
        // Claimed again, under its other name, so that two reapers that
        // find it stale at once never both walk it.
        const char16_t* other = claim == claim_suffix ? reclaim_suffix : claim_suffix;
        return claim_and_remove(scan, path, found->name, name_units - text_length(claim), other);
    }
    return run_is_over(process_id, found->name, created) &&
           claim_and_remove(scan, path, found->name, name_units, claim_suffix);
}

// Answers whether the scan could learn where to look, who it runs as and
// the time; false when target_dir has no parent or the token is unreadable.
static bool begin_scan(reap_scan* scan) {
    const char16_t* cut = last_backslash(launcher_state.target_dir);
    if (!cut || cut == launcher_state.target_dir) return false;
    copy_bounded(scan->parent, launcher_state.target_dir, target_dir_capacity);  // fits: the same capacity
    scan->parent[cut - launcher_state.target_dir] = 0;
    if (!begin_private_judge(&scan->judge)) return false;
    uint32_t level = 0;
    if (!raised_label_level(&level)) return false;
    scan->judge.label_level = control_state.labels_unkept ? 0 : level;
    uint32_t low = 0, high = 0;
    os_get_system_time_as_file_time(&low, &high);
    scan->now = static_cast<uint64_t>(high) << 32 | low;
    return true;
}

// The start moves from run to run, so that entries that are never removed
// (another user's in a shared TEMP, live runs) cannot hold the same window
// for ever. One pass of the search chooses it as it goes, without knowing
// the count beforehand: each position becomes the start with a chance of
// one in (position + 1), which leaves every position equally likely.
static uint64_t start_seed(uint64_t now, uint32_t process_id) {
    uint64_t seed = (now / 10000000) * 0x9E3779B97F4A7C15ull ^ (process_id + 1ull) * 0xBF58476D1CE4E5B9ull;
    return seed ? seed : 1;
}

static bool becomes_start(uint64_t* state, uint32_t position) {
    // xorshift64: a new number for each position
    *state ^= *state << 13;
    *state ^= *state >> 7;
    *state ^= *state << 17;
    return *state % (position + 1ull) == 0;
}

uint32_t reap_start_position(uint64_t now, uint32_t process_id, uint32_t count) {
    uint64_t state = start_seed(now, process_id);
    uint32_t start = 0;
    for (uint32_t position = 0; position < count; ++position)
        if (becomes_start(&state, position)) start = position;
    return start;
}

// What one pass of the search keeps: the entries from the start on and, for
// a window that runs past the last entry, the first ones. Static, like every
// other buffer of the run.
struct reap_window {
    os_find_data from_start[reap_examined_limit];
    uint32_t from_start_count;
    os_find_data first[reap_examined_limit];
    uint32_t first_count;
    uint32_t start;
};
static reap_window window;

// Lists the search's entries once, keeping the window's (see above).
static void list_window(const char16_t* pattern, uint64_t seed) {
    window.from_start_count = window.first_count = window.start = 0;
    os_find_data found;
    os_handle search = os_find_first_file(pattern, &found);
    if (search == os_invalid_handle()) return;
    uint64_t state = seed;
    for (uint32_t position = 0;; ++position) {
        if (becomes_start(&state, position)) {
            window.start = position;
            window.from_start_count = 0;
        }
        if (window.from_start_count < reap_examined_limit) window.from_start[window.from_start_count++] = found;
        if (window.first_count < reap_examined_limit) window.first[window.first_count++] = found;
        if (position == 0xFFFFFFFEu || !os_find_next_file(search, &found)) break;
    }
    os_find_close(search);
}

// What one run has done, against the limits.
struct reap_tally {
    uint32_t examined;
    uint32_t removed;
};

// Examines one entry; answers whether the limits leave room for another.
static bool examine(const reap_scan* scan, const os_find_data* found, reap_tally* tally) {
    ++tally->examined;
    if (reap_entry(scan, found)) ++tally->removed;
    return tally->removed < reap_removed_limit && tally->examined < reap_examined_limit;
}

void reap_killed_runs() {
    reap_scan scan;
    if (!begin_scan(&scan)) return;
    char16_t pattern[reap_path_capacity];
    if (!join_bounded(pattern, scan.parent, search_pattern, text_length(search_pattern), u"", reap_path_capacity))
        return;
    list_window(pattern, start_seed(scan.now, os_get_current_process_id()));
    // From the start on, then round to the first entries before the start.
    reap_tally tally = {0, 0};
    for (uint32_t i = 0; i < window.from_start_count; ++i)
        if (!examine(&scan, &window.from_start[i], &tally)) return;
    for (uint32_t i = 0; i < window.first_count && i < window.start; ++i)
        if (!examine(&scan, &window.first[i], &tally)) return;
}

// The cache mode's run. The first run of a version installs it: extracts
// into a staging folder of its own, renames that to KEY (never replacing
// anything) and writes KEY.index last. Every run holds KEY.lock open for
// reading, so that the sweep of old versions knows the version is in use.
// A kill at any point leaves a staging folder or a KEY folder without an
// index, which counts as absent: never a folder that is taken for whole
// when it is not.
#include "launcher/cache/cache_run.h"

#include "launcher/application.h"
#include "launcher/cache/cache_index.h"
#include "launcher/cache/cache_place.h"
#include "launcher/cache/cache_sweep.h"
#include "launcher/child.h"
#include "launcher/cleanup.h"
#include "launcher/control_state.h"
#include "launcher/private_folder.h"
#include "launcher/program_line.h"
#include "paths/bounded_text.h"
#include "paths/environment.h"
#include "payload/cache_record.h"
#include "payload/directories.h"
#include "payload/entries.h"
#include "payload/extraction.h"
#include "payload/payload_state.h"
#include "payload/program_record.h"
#include "payload/seal.h"
#include "payload/signature.h"
#include "payload/stream_reader.h"
#include "platform/console.h"
#include "platform/crt.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/security.h"
#include "platform/sync.h"
#include "platform/system.h"
#include "removal/remove_tree.h"
#include "state/failures.h"
#include "state/launcher_state.h"

constexpr uint64_t one_day = 24ull * 3600 * 10000000;
constexpr uint32_t staging_attempts = 5;
// How long an install waits for another run's install of the same version.
constexpr uint32_t install_wait_ms = 30000;
// A rename refused for a while (a scanner holding a new file): retried this
// often, this far apart.
constexpr uint32_t rename_attempts = 20;
constexpr uint32_t rename_pause_ms = 100;
constexpr uint32_t access_for_lock = os_generic_read | os_file_write_attributes;
constexpr char16_t mutex_prefix[] = u"Local\\tovras-onefile-";

cache_install_record cache_install;

// Starts the program at main_entry_path and ends with its exit status. The
// console handler gives it what the per-run mode's first instance gives its
// child: Ctrl+C and Ctrl+Break are the console program's, and close,
// log-off and shut-down give it the grace period; there is no directory to
// remove.
[[noreturn]] static void run_program_from_cache() {
    prepare_session_watch();
    if (!os_set_console_ctrl_handler(console_event_handler, true)) fail_handler();
    crt_exit(static_cast<int32_t>(run_program()));
}

// Runs the application from `folder`, whose main entry is `name`, the lock
// of that folder held until the process ends: a library in this process, a
// program in one of its own, waited for. TOVRAS_ONEFILE_START is the run's
// start, as a per-run run sets it.
[[noreturn]] static void run_from(const char16_t* folder, const char16_t* name) {
    if (!join_bounded(payload_state.main_entry_path, folder, name, text_length(name), u"", main_entry_path_capacity))
        abort_run();
    set_own_process_variables(cache_place.start);
    if (image_runs_program()) run_program_from_cache();
    set_application_variables();
    enter_application(folder);
}

// The per-run mode runs instead; its nested instance runs the same image and
// must take that mode too, not the cache mode.
static void fall_back() { env_set(per_run_variable, u"1"); }

// A token that is elevated or above medium never runs from a per-user
// cache: a process of the same user at medium could write there and plant
// a library that the raised run then loads. Only where the system keeps no
// mandatory label (Wine: every process there is elevated and at high, and
// none has less access than another) does the level protect nothing; that
// is learnt from a file made with a label at the token's level, in the
// application's folder, which goes as its handle closes.
static bool token_may_use_cache(uint32_t raised) {
    if (raised == 0) return true;
    char16_t probe[cache_path_capacity];
    if (!cache_sibling_path(probe, cache_place.key, cache_staging_suffix)) return false;
    os_directory_security security = private_folder_security(&cache_install.judge);
    security.label_level = raised;
    uint32_t level = 0;
    // One that cannot be made or read back is no proof: the run falls back.
    return os_probe_label(probe, &security, &level) && level < raised;
}

// Judges `path` private; makes it first, with a descriptor that lets the
// token's user alone in (and its parents, with `parents`), when it does not
// exist yet.
static bool private_directory_at(const char16_t* path, const os_directory_security* security, bool parents) {
    os_directory_facts facts;
    if (!os_inspect_directory(path, &facts)) {
        uint32_t error = os_get_last_error();
        if (error != os_error_file_not_found && error != os_error_path_not_found) return false;
        if (parents) ensure_parent_directories(path);  // a parent that cannot be made shows as this one's failure
        if (!os_create_directory_secured(path, security) && os_get_last_error() != os_error_already_exists)
            return false;
        if (!os_inspect_directory(path, &facts)) return false;
    }
    return is_private(&cache_install.judge, &facts);
}

// The base and the application's folder, made where missing; false when
// either cannot be made or is not private.
static bool prepare_folders() {
    if (!begin_private_judge(&cache_install.judge)) return false;
    os_directory_security security = private_folder_security(&cache_install.judge);
    return private_directory_at(cache_place.base, &security, true) &&
           private_directory_at(cache_place.app, &security, false);
}

// Opens KEY.lock for reading with read sharing, made where missing; none
// when another holds it without sharing (a sweep) or it cannot be had.
static os_handle open_version_lock() {
    os_handle lock = os_create_file(cache_place.lock, access_for_lock, os_file_share_read, os_open_always, 0);
    return lock == os_invalid_handle() ? nullptr : lock;
}

// Whether the version's folder may be run: private, and whole as its index says.
static bool version_whole() {
    uint64_t created = 0;
    return is_private_directory(&cache_install.judge, cache_place.version, &created) &&
           index_matches(&cache_install.judged, cache_place.index, cache_place.version, payload_state.seal.key);
}

// One write a day at most: the sweep reads the lock's time as the version's last use.
static void note_use(os_handle lock) {
    uint64_t written = 0;
    if (os_get_last_write_time(lock, &written) && (cache_place.start < written || cache_place.start - written >= one_day))
        // A failure only ages the version sooner; a held lock keeps the sweep off.
        os_set_last_write_time(lock, cache_place.start);
}

// Ctrl+C, close, log-off and shut-down during an install remove the staging
// folder; the system's default handling then ends the process.
static int install_event_handler(uint32_t ctrl_type) {
    (void)ctrl_type;
    run_cleanup();
    return 0;
}

// Makes the staging folder, exclusively, with the owner-only descriptor,
// and its lock; false when neither can be had (a base that cannot be written).
static bool make_staging() {
    os_directory_security security = private_folder_security(&cache_install.judge);
    for (uint32_t attempt = 1;; ++attempt) {
        if (!cache_sibling_path(cache_install.staging, cache_place.key, cache_staging_suffix) ||
            !cache_sibling_path(cache_install.staging_lock_path, cache_place.key, cache_lock_suffix))
            return false;
        if (os_create_directory_secured(cache_install.staging, &security)) break;
        if (os_get_last_error() != os_error_already_exists || attempt == staging_attempts) return false;
        ++cache_place.time;  // a name that this run has not tried
    }
    copy_bounded(launcher_state.target_dir, cache_install.staging, target_dir_capacity);
    launcher_state.target_dir_created = true;  // from now on a failure removes it
    // Deleted when the process ends; held, the sweep leaves the folder alone.
    cache_install.staging_lock = os_create_file(cache_install.staging_lock_path, os_generic_read | os_delete_access,
                                                os_file_share_read | os_file_share_delete, os_create_new,
                                                os_file_flag_delete_on_close);
    if (cache_install.staging_lock != os_invalid_handle()) return true;
    launcher_state.target_dir_created = false;
    remove_tree_bounded(cache_install.staging);
    return false;
}

// Extracts every entry into the staging folder, the seal checked, and
// notes each file in the install's index. A failure ends the run, the
// staging folder removed.
static void extract_into_staging() {
    if (!os_set_console_ctrl_handler(install_event_handler, true)) fail_handler();
    begin_seal_check();
    open_payload_reader();
    control_state.cleanup_armed.store(1);
    index_begin(&cache_install.index);
    bool first = false;
    while (begin_next_entry(&first)) index_note_entry(&cache_install.index, extract_entry());
    check_seal();
    close_payload_reader();
}

// From here on the staging folder is left to the sweep when it is not
// renamed: its files may be run, and neither a failure nor a clean-up
// removes it.
static void keep_staging() {
    os_set_console_ctrl_handler(install_event_handler, false);  // added at the install's start: it cannot fail
    launcher_state.target_dir_created = false;
    control_state.cleanup_armed.store(0);
}

static bool take_install_mutex() {
    char16_t name[sizeof mutex_prefix / sizeof(char16_t) + cache_key_units];
    copy_bounded(name, mutex_prefix, sizeof name / sizeof(char16_t));
    append_bounded(name, cache_place.key, sizeof name / sizeof(char16_t));
    cache_install.mutex = os_create_mutex(name);
    if (!cache_install.mutex) return false;
    uint32_t waited = os_wait_for_single_object(cache_install.mutex, install_wait_ms);
    return waited == os_wait_object_0 || waited == os_wait_abandoned;
}

// Moves a broken KEY folder aside and removes it; false when it cannot be moved.
static bool move_version_aside() {
    char16_t aside[cache_path_capacity];
    if (!cache_sibling_path(aside, cache_place.key, cache_aside_suffix)) return false;
    os_delete_file(cache_place.index);  // a stale index only fails its check
    if (!os_rename_directory(cache_place.version, aside)) return false;
    remove_tree(aside, may_remove_private, &cache_install.judge);  // what is left, the sweep takes
    return true;
}

// Renames the staging folder to KEY, retrying a refusal for a bounded time.
// Answers 1 when it is KEY now, 0 when KEY stood there already, -1 when the
// rename stayed refused.
static int32_t rename_staging() {
    for (uint32_t attempt = 1;; ++attempt) {
        if (os_rename_directory(cache_install.staging, cache_place.version)) return 1;
        uint32_t error = os_get_last_error();
        if (error == os_error_already_exists || error == os_error_file_exists) return 0;
        if (attempt == rename_attempts) return -1;
        os_sleep(rename_pause_ms);
    }
}

// Makes the staging folder the version's, or finds the version another
// run installed meanwhile; answers the folder to run from.
static const char16_t* settle_install() {
    if (!index_take_times(&cache_install.index, cache_install.staging)) return cache_install.staging;
    if (!take_install_mutex()) return cache_install.staging;
    const char16_t* folder = cache_install.staging;
    for (uint32_t round = 0; round < 2; ++round) {
        int32_t renamed = rename_staging();
        if (renamed < 0) break;
        if (renamed > 0) {
            char16_t temporary[cache_path_capacity];
            if (cache_sibling_path(temporary, cache_place.key, cache_new_index_suffix))
                index_write(&cache_install.index, payload_state.seal.key, temporary, cache_place.index);
            folder = cache_place.version;
            break;
        }
        // Another run won: its version is used when whole, else moved aside.
        if (version_whole()) {
            remove_tree(cache_install.staging, may_remove_private, &cache_install.judge);
            folder = cache_place.version;
            break;
        }
        if (!move_version_aside()) break;
    }
    os_release_mutex(cache_install.mutex);
    return folder;
}

void run_cache_mode() {
    require_signature();
    require_cache_record();
    require_program_record();
    uint32_t raised = 0;
    if (!raised_label_level(&raised) || !find_cache_place()) return fall_back();
    // Before any folder is made: the program's line, run from the version's
    // folder, must stay within the system's limit.
    if (image_runs_program()) require_program_line_fits(cache_place.version);
    if (!prepare_folders() || !token_may_use_cache(raised)) return fall_back();

    // A version that stands whole runs as it is.
    cache_install.version_lock = open_version_lock();
    if (cache_install.version_lock && version_whole()) {
        note_use(cache_install.version_lock);
        run_from(cache_place.version, index_main_library(&cache_install.judged));
    }

    // The install needs the lock: a sweep holding it is at work on the version.
    uint64_t available = 0;
    if (!cache_install.version_lock || !os_get_disk_free_space(cache_place.app, &available) ||
        available < payload_state.seal.length || !make_staging()) {
        if (cache_install.version_lock) os_close_handle(cache_install.version_lock);
        return fall_back();
    }
    extract_into_staging();
    keep_staging();
    const char16_t* folder = settle_install();
    if (folder == cache_place.version) {
        note_use(cache_install.version_lock);
        sweep_old_versions(&cache_install.judge);
    }
    run_from(folder, index_main_library(&cache_install.index));
}

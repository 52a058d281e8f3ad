#include "launcher/cache/cache_place.h"

#include "paths/bounded_text.h"
#include "paths/environment.h"
#include "paths/path_template.h"
#include "payload/cache_record.h"
#include "payload/payload_state.h"
#include "payload/seal.h"
#include "platform/path_text.h"
#include "platform/processes.h"
#include "platform/system.h"

cache_place_paths cache_place;

constexpr char16_t default_base[] = u"{CACHE_DIR}\\tovras";

static bool find_base() {
    char16_t* value = env_get(cache_variable);  // never freed, like every fetched value
    if (value && is_absolute_path(value)) {
        if (text_length(value) >= cache_path_capacity) return false;
        copy_bounded(cache_place.base, value, cache_path_capacity);
    } else if (!expand_path_spec(cache_place.base, default_base, cache_path_capacity)) {
        return false;
    }
    // A trailing backslash would make an empty component of every path below.
    trim_trailing_backslashes(cache_place.base, 3);
    return true;
}

static void key_text() {
    static constexpr char16_t digits[] = u"0123456789abcdef";
    for (uint32_t i = 0; i < 16; ++i) {
        cache_place.key[2 * i] = digits[payload_state.seal.key[i] >> 4];
        cache_place.key[2 * i + 1] = digits[payload_state.seal.key[i] & 15];
    }
    cache_place.key[cache_key_units] = 0;
}

bool find_cache_place() {
    if (!find_base()) return false;
    key_text();
    cache_place.process_id = os_get_current_process_id();
    uint32_t low = 0, high = 0;
    os_get_system_time_as_file_time(&low, &high);
    cache_place.start = static_cast<uint64_t>(high) << 32 | low;
    cache_place.time = cache_place.start;
    const char16_t* name = payload_state.cache_record.name;
    if (!join_bounded(cache_place.app, cache_place.base, name, text_length(name), u"", cache_path_capacity) ||
        !join_bounded(cache_place.version, cache_place.app, cache_place.key, cache_key_units, u"", cache_path_capacity) ||
        !join_bounded(cache_place.index, cache_place.app, cache_place.key, cache_key_units, cache_index_suffix,
                      cache_path_capacity) ||
        !join_bounded(cache_place.lock, cache_place.app, cache_place.key, cache_key_units, cache_lock_suffix,
                      cache_path_capacity))
        return false;
    // Every entry's path below the staging folder, the longest place a
    // version's files stand, must fit; the main entry's path has less room.
    uint64_t staging = text_length(cache_place.version) + cache_staging_units;
    return staging + 1 + payload_state.cache_record.longest_entry_units + 1 <= output_path_capacity &&
           staging + 1 + payload_state.cache_record.main_library_units + 1 <= main_entry_path_capacity &&
           staging + 1 <= target_dir_capacity;
}

bool cache_sibling_path(char16_t* path, const char16_t* key, const char16_t* suffix) {
    char16_t stem[cache_run_stem_capacity];
    return cache_run_stem(stem, key, cache_place.process_id, cache_place.time) &&
           join_bounded(path, cache_place.app, stem, text_length(stem), suffix, cache_path_capacity);
}

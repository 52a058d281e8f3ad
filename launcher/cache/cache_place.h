// Where a cache-mode run looks: the base (the variable TOVRAS_ONEFILE_CACHE
// when it holds an absolute path, else {CACHE_DIR}\tovras), the
// application's folder NAME below it, and there, beside each version's
// folder KEY, the names of cache_names.h with this run's id and time.
#pragma once

#include <cstdint>  // uint64_t

#include "launcher/cache/cache_names.h"
#include "state/launcher_state.h"

constexpr uint32_t cache_path_capacity = target_dir_capacity;

struct cache_place_paths {
    char16_t base[cache_path_capacity];
    char16_t app[cache_path_capacity];      // base '\' NAME
    char16_t version[cache_path_capacity];  // app '\' KEY
    char16_t index[cache_path_capacity];    // version ".index"
    char16_t lock[cache_path_capacity];     // version ".lock"
    char16_t key[cache_key_units + 1];
    uint32_t process_id;
    uint64_t start;  // the run's start, 100-ns units since 1601: TOVRAS_ONEFILE_START, and now for the sweep
    uint64_t time;   // TIME in the run's sibling names: its start, moved on past a staging name found taken
};

extern cache_place_paths cache_place;

// Fills cache_place for this image and run; false when there is no base
// (no variable, no local application-data folder) or a path of the version
// or of one of its entries would not fit, in which case the run must not
// use the cache.
bool find_cache_place();

// Writes app '\' `key` '.' PID '.' TIME and `suffix` into `path`, with the
// run's own id and names' time; false when that does not fit.
bool cache_sibling_path(char16_t* path, const char16_t* key, const char16_t* suffix);

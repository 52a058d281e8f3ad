// The names in the application's folder, beside each version's folder KEY
// (the content key as text), the one place that spells them:
//
//   KEY                  the version's folder
//   KEY.index            its index, written last
//   KEY.lock             the lock that every run of the version holds
//   KEY.PID.TIME.tmp     an install's staging folder (and the file of the
//                        label probe, which goes as its handle closes)
//   KEY.PID.TIME.lock    the staging folder's lock
//   KEY.PID.TIME.old     a folder moved aside; .old2 once moved aside again
//   KEY.PID.TIME.new     an index being written
//
// PID and TIME are the making run's id and start, in decimal as the
// launcher writes numbers; no other run makes the same name.
#pragma once

#include <cstdint>  // uint8_t, uint32_t, uint64_t

// The content key as text: 32 lower-case hexadecimal digits.
constexpr uint32_t cache_key_units = 32;

constexpr char16_t cache_index_suffix[] = u".index";
constexpr char16_t cache_lock_suffix[] = u".lock";
constexpr char16_t cache_staging_suffix[] = u".tmp";
constexpr char16_t cache_aside_suffix[] = u".old";
constexpr char16_t cache_aside_again_suffix[] = u".old2";
constexpr char16_t cache_new_index_suffix[] = u".new";

constexpr uint32_t cache_suffix_units(const char16_t* suffix) {
    uint32_t units = 0;
    while (suffix[units]) ++units;
    return units;
}

// A process id has at most 10 digits; a time at most 19: it is written
// without its top bit, so that it fits 63 bits.
constexpr uint32_t cache_process_id_digits = 10;
constexpr uint32_t cache_time_digits = 19;
// '.' PID '.' TIME: what a run's names add to KEY before the suffix.
constexpr uint32_t cache_run_part_units = 1 + cache_process_id_digits + 1 + cache_time_digits;
// The longest staging folder's name after KEY: where a version's files
// stand with the longest paths.
constexpr uint32_t cache_staging_units = cache_run_part_units + cache_suffix_units(cache_staging_suffix);
// Room for KEY '.' PID '.' TIME and its terminator.
constexpr uint32_t cache_run_stem_capacity = cache_key_units + cache_run_part_units + 1;

// Writes `key` '.' `process_id` '.' `time` (its top bit dropped) into
// `stem`, whose room is cache_run_stem_capacity; false when the key is
// longer than a key.
bool cache_run_stem(char16_t* stem, const char16_t* key, uint32_t process_id, uint64_t time);

enum class cache_name_kind : uint8_t { none, version, index, lock, staging, staging_lock, aside, aside_again, new_index };

// What a name of the application's folder is.
struct cache_name {
    cache_name_kind kind;  // none for a name that the launcher does not make, or of the other entry type
    uint32_t stem_units;   // the units before its suffix: KEY, or KEY '.' PID '.' TIME
    uint64_t time;         // a run's name's TIME; 0 for the others
};

// Reads `name`, of a folder when `directory`, else of a file.
cache_name parse_cache_name(const char16_t* name, bool directory);

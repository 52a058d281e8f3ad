// The cache record of a cache-mode image: the application's folder name and
// the lengths that tell, before anything is decoded, whether every entry's
// path will fit below the cache.
#pragma once

#include <cstdint>  // uint32_t

#include "payload/archive_format.h"

struct cache_record_fields {
    char16_t name[cache_name_max_units + 1];  // terminated
    uint32_t longest_entry_units;
    uint32_t main_library_units;
};

extern cache_record_fields cache_record;

// Reads the own image's record into cache_record; a missing one, or one of
// another size, tag or version or with a name that is not plain, is the
// Decode failure.
void take_cache_record();

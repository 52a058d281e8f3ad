// The cache record of a cache-mode image: the application's folder name and
// the lengths that tell, before anything is decoded, whether every entry's
// path will fit below the cache.
#pragma once

// Reads the own image's record into payload_state.cache_record; a missing one, or one of
// another size, tag or version or with a name that is not plain, is the
// Decode failure.
void take_cache_record();

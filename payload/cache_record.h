// The cache record of a cache-mode image: the application's folder name and
// the lengths that tell, before anything is decoded, whether every entry's
// path will fit below the cache.
#pragma once

// Reads the own image's record into payload_state.cache_record, noting in
// its well_formed whether it is there and the packer's: of the size, tag
// and version, with a plain name and lengths that an archive can have.
// Reports nothing: the cache mode acts on it.
void read_cache_record();

// The Decode failure for a record that read_cache_record found missing or
// not the packer's.
void require_cache_record();

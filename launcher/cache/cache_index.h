// The index of an installed version: every packed file's relative name,
// size and last-write time, written beside the version's folder once it is
// whole ("KEY.index", never inside it, where a packed file of that name
// could stand). A later run reuses the folder only when one enumeration of
// each of its folders finds every packed file as the index has it; no file
// of the folder is opened, so nothing is read and nothing scanned. Files
// that the application added are no packed files and are ignored.
//
//   "TVIX" | version 1 (2 bytes) | 0 (2 bytes) | content key (16 bytes) |
//   count (4 bytes) | count records: name units N (2 bytes), the name in
//   UTF-16LE (2N bytes), size (8 bytes), last-write time (8 bytes)
//
// Little-endian, the main entry's record (the main library or the program) first.
#pragma once

#include <cstdint>  // uint8_t, uint32_t, uint64_t

struct index_record;

// One index in memory, owned by its caller, which passes it to every call:
// the records in one array, their names in one buffer, and a table of the
// records by name, so that each name that an enumeration reports is found at
// once however many files a folder holds. Zero is an empty index; the
// blocks are the heap's and are freed when the index is begun or read anew.
struct cache_index {
    index_record* records;
    uint32_t count;
    uint32_t capacity;
    char16_t* names;
    uint64_t names_used;
    uint64_t names_capacity;
    uint32_t* slots;  // record number + 1 by name hash; 0 for none
    uint32_t slot_mask;
};

// Starts `index` empty for the entries about to be extracted.
void index_begin(cache_index* index);
// Notes the entry just extracted: entry_name, of `size` bytes.
void index_note_entry(cache_index* index, uint64_t size);
// Takes every noted file's last-write time from its folder's enumeration
// below `folder`; false when one is missing, is not a plain file or has
// another size.
bool index_take_times(cache_index* index, const char16_t* folder);
// Writes the bytes of `index`, with `key`, to `temporary` and renames that
// to `path`, replacing what stands there; false, with the temporary file
// gone, when a step fails.
bool index_write(const cache_index* index, const uint8_t* key, const char16_t* temporary, const char16_t* path);
// Reads the index at `path` (its one file read) into `index` and answers
// whether it is well formed, carries `key` and matches what the
// enumerations below `folder` find.
bool index_matches(cache_index* index, const char16_t* path, const char16_t* folder, const uint8_t* key);
// The main entry's name, relative to the version's folder: the first
// record of `index`. Empty without one.
const char16_t* index_main_library(const cache_index* index);

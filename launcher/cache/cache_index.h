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
// Little-endian, the main library's record first.
#pragma once

#include <cstdint>  // uint8_t, uint64_t

// Starts an empty index for the entries about to be extracted.
void index_begin();
// Notes the entry just extracted: entry_name, of `size` bytes.
void index_note_entry(uint64_t size);
// Takes every noted file's last-write time from its folder's enumeration
// below `folder`; false when one is missing, is not a plain file or has
// another size.
bool index_take_times(const char16_t* folder);
// Makes the bytes of the index begun, with `key`, and keeps them for
// index_write, whatever index is read meanwhile.
void index_prepare(const uint8_t* key);
// Writes the bytes kept to `temporary` and renames that to `path`,
// replacing what stands there; false, with the temporary file gone, when a
// step fails.
bool index_write(const char16_t* temporary, const char16_t* path);
// Reads the index at `path` (its one file read) and answers whether it is
// well formed, carries `key` and matches what the enumerations below
// `folder` find.
bool index_matches(const char16_t* path, const char16_t* folder, const uint8_t* key);
// The main library's name, relative to the version's folder: the first
// record of the index read or begun. Empty without one.
const char16_t* index_main_library();

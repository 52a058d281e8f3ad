// The cache record of an archive (payload/archive_format.h): where a
// cache-mode launcher keeps its unpacked folder and the name lengths it
// needs before it decodes anything, laid out by the packer beside the seal
// and read back by --list, --verify and --extract.
#pragma once

#include <cstddef>  // size_t
#include <cstdint>  // uint8_t, uint16_t
#include <string>   // std::u16string
#include <vector>   // std::vector

#include "archive/archive_error.h"
#include "archive/archive_names.h"
#include "payload/archive_format.h"

namespace tovras {

struct cache_record {
    uint16_t longest_units = 0;  // the longest entry name, in UTF-16 units
    uint16_t main_units = 0;     // the main library's (the first entry's) name
    std::u16string name;         // the application's folder, a plain file name
};

// Answers the record of `entries` (main library first, names well-formed
// UTF-8 as check_archive_names has seen them) for the folder `name`.
cache_record cache_record_of(const std::vector<archive_entry>& entries, const std::u16string& name);

// Answers the record's bytes.
std::vector<uint8_t> cache_record_bytes(const cache_record& record);

// Reads the `size` record bytes at `bytes` (none need be there when `size`
// is above cache_record_size_max). Fails with kind damaged and "fault at
// offset N of the cache record: WHAT" when they are not the packer's layout
// (its size, tag, version) or the name is not plain.
archive_error read_cache_record(const uint8_t* bytes, size_t size, cache_record& record);

// Compares the record's name lengths with those of the archive's entries
// as read: `longest_units` of the longest name, `main_units` of the first
// (0 for both when there was none). Fails with kind damaged and "fault at
// offset N of the cache record: ..." for the first that differs.
archive_error check_against_cache_record(uint64_t longest_units, uint64_t main_units, const cache_record& record);

// Answers the size of a record whose name is `name_units` long.
inline constexpr size_t cache_record_size(size_t name_units) { return cache_record_name_offset + 2 * name_units; }
// The largest record whose size agrees with its name's length field.
inline constexpr size_t cache_record_size_max = cache_record_size(UINT16_MAX);

}  // namespace tovras

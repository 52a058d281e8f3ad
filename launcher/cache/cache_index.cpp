// The index in memory, in the record that its caller owns.
#include "launcher/cache/cache_index.h"

#include <cstring>  // memcpy

#include "paths/bounded_text.h"
#include "payload/archive_format.h"
#include "payload/payload_state.h"
#include "platform/crt.h"
#include "platform/examination.h"
#include "platform/files.h"
#include "state/failures.h"

constexpr char index_tag[] = "TVIX";
constexpr uint32_t index_version = 1;
constexpr uint32_t index_header_size = 28;
constexpr uint32_t index_key_offset = 8;
constexpr uint32_t index_count_offset = 24;
// An index larger than this is no index of ours: 1023-unit names and a
// million files stay well below it.
constexpr uint64_t index_size_limit = 1ull << 31;
constexpr uint32_t walk_path_capacity = output_path_capacity + 4;

struct index_record {
    uint32_t name_at;    // its first unit in `names`; the name is terminated there
    uint32_t units;      // the name's length
    uint32_t dir_units;  // the length of its folder's part, 0 for a file at the top
    uint64_t size;
    uint64_t time;
    bool seen;
};

// The path of the folder being enumerated: one walk at a time.
static char16_t walk_path[walk_path_capacity];

// A block at least `wanted` elements of `element` bytes long, the old
// content kept; the Memory failure when it cannot be had.
static void* grown(void* old, uint64_t used_bytes, uint64_t* capacity, uint64_t wanted, uint64_t element) {
    if (wanted <= *capacity) return old;
    uint64_t next = *capacity ? *capacity : 64;
    while (next < wanted) next *= 2;
    void* block = crt_malloc(next * element);
    if (!block) fail_memory();
    if (old) {
        std::memcpy(block, old, used_bytes);
        crt_free(old);
    }
    *capacity = next;
    return block;
}

static void add_record(cache_index* index, const char16_t* name, uint32_t units, uint64_t size, uint64_t time) {
    uint64_t capacity = index->capacity;
    index->records = static_cast<index_record*>(grown(index->records, index->count * sizeof(index_record), &capacity,
                                                      index->count + 1ull, sizeof(index_record)));
    index->capacity = static_cast<uint32_t>(capacity);
    index->names = static_cast<char16_t*>(grown(index->names, index->names_used * sizeof(char16_t),
                                                &index->names_capacity, index->names_used + units + 1,
                                                sizeof(char16_t)));
    index_record& record = index->records[index->count++];
    record = {static_cast<uint32_t>(index->names_used), units, 0, size, time, false};
    for (uint32_t i = 0; i < units; ++i) {
        index->names[index->names_used + i] = name[i];
        if (name[i] == u'\\') record.dir_units = i;
    }
    index->names[index->names_used + units] = 0;
    index->names_used += units + 1;
}

static void clear_index(cache_index* index) {
    crt_free(index->records);
    crt_free(index->names);
    crt_free(index->slots);
    *index = {};
}

void index_begin(cache_index* index) { clear_index(index); }

void index_note_entry(cache_index* index, uint64_t size) {
    add_record(index, payload_state.entry_name, text_length(payload_state.entry_name), size, 0);
}

const char16_t* index_main_library(const cache_index* index) {
    return index->count ? index->names + index->records[0].name_at : u"";
}

// FNV-1a over UTF-16 units, carried on from `hash`.
static uint32_t hash_units(uint32_t hash, const char16_t* units, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) hash = (hash ^ units[i]) * 16777619u;
    return hash;
}
constexpr uint32_t hash_start = 2166136261u;

static const char16_t* name_of(const cache_index* index, const index_record& record) {
    return index->names + record.name_at;
}

// Builds the table of records by name; answers false for a name that
// stands twice (no archive holds one twice).
static bool build_slots(cache_index* index) {
    uint32_t size = 1;
    while (size < 2 * index->count + 2) size *= 2;
    index->slots = static_cast<uint32_t*>(crt_malloc(size * sizeof(uint32_t)));
    if (!index->slots) fail_memory();
    std::memset(index->slots, 0, size * sizeof(uint32_t));
    index->slot_mask = size - 1;
    for (uint32_t r = 0; r < index->count; ++r) {
        const index_record& record = index->records[r];
        uint32_t at = hash_units(hash_start, name_of(index, record), record.units) & index->slot_mask;
        for (; index->slots[at]; at = (at + 1) & index->slot_mask)
            if (texts_equal(name_of(index, index->records[index->slots[at] - 1]), name_of(index, record))) return false;
        index->slots[at] = r + 1;
    }
    return true;
}

// The record of the file `leaf` in the folder part `dir` (`dir_units` units
// of some record's name), or none.
static index_record* find_record(cache_index* index, const char16_t* dir, uint32_t dir_units, const char16_t* leaf) {
    uint32_t leaf_units = text_length(leaf);
    uint32_t hash = hash_start;
    if (dir_units) {
        hash = hash_units(hash, dir, dir_units);
        hash = hash_units(hash, u"\\", 1);
    }
    hash = hash_units(hash, leaf, leaf_units);
    uint32_t units = dir_units ? dir_units + 1 + leaf_units : leaf_units;
    for (uint32_t at = hash & index->slot_mask; index->slots[at]; at = (at + 1) & index->slot_mask) {
        index_record& record = index->records[index->slots[at] - 1];
        if (record.units != units || record.dir_units != dir_units) continue;
        const char16_t* name = name_of(index, record);
        bool same = true;
        for (uint32_t i = 0; same && i < dir_units; ++i) same = name[i] == dir[i];
        const char16_t* rest = dir_units ? name + dir_units + 1 : name;
        for (uint32_t i = 0; same && i < leaf_units; ++i) same = rest[i] == leaf[i];
        if (same) return &record;
    }
    return nullptr;
}

// One enumeration of the folder part of record `r` below `folder`: every
// packed file it finds is marked seen, its time taken (`take`) or compared.
// Answers false for a packed file that is not a plain file of its size and
// time, or a folder that cannot be listed.
static bool walk_folder(cache_index* index, const char16_t* folder, uint32_t r, bool take) {
    const index_record& first = index->records[r];
    const char16_t* dir = name_of(index, first);
    uint32_t length = text_length(folder);
    if (length + 1 + first.dir_units + 3 > walk_path_capacity) return false;
    copy_bounded(walk_path, folder, walk_path_capacity);
    if (first.dir_units) {
        append_unit_bounded(walk_path, u'\\', walk_path_capacity);
        uint32_t end = text_length(walk_path);
        for (uint32_t i = 0; i < first.dir_units; ++i) walk_path[end + i] = dir[i];
        walk_path[end + first.dir_units] = 0;
    }
    append_bounded(walk_path, u"\\*", walk_path_capacity);
    os_find_data found;
    os_handle search = os_find_first_file(walk_path, &found);
    if (search == os_invalid_handle()) return false;
    bool good = true;
    do {
        index_record* record = find_record(index, dir, first.dir_units, found.name);
        if (!record || record->seen) continue;
        record->seen = true;
        bool plain = !(found.attributes & (os_file_attribute_directory | os_file_attribute_reparse_point));
        if (!plain || found.size != record->size) good = false;
        if (take) record->time = found.last_write_time;
        else if (found.last_write_time != record->time) good = false;
    } while (good && os_find_next_file(search, &found));
    os_find_close(search);
    return good;
}

// Walks every folder that holds a packed file, once; answers whether every
// packed file was found as it should be. A record still unseen when its
// turn comes has a folder not walked yet: a walk marks every packed file of
// its folder that it finds, and one it did not find is missing.
static bool walk_all(cache_index* index, const char16_t* folder, bool take) {
    if (!index->slots && !build_slots(index)) return false;
    for (uint32_t r = 0; r < index->count; ++r) index->records[r].seen = false;
    for (uint32_t r = 0; r < index->count; ++r) {
        if (index->records[r].seen) continue;
        if (!walk_folder(index, folder, r, take) || !index->records[r].seen) return false;
    }
    return true;
}

bool index_take_times(cache_index* index, const char16_t* folder) { return walk_all(index, folder, true); }

// The index's bytes in one block; the caller frees it.
static uint8_t* index_bytes(const cache_index* index, const uint8_t* key, uint64_t* size) {
    uint64_t total = index_header_size;
    for (uint32_t r = 0; r < index->count; ++r) total += 2 + 2ull * index->records[r].units + 16;
    auto* bytes = static_cast<uint8_t*>(crt_malloc(total));
    if (!bytes) fail_memory();
    std::memcpy(bytes, index_tag, 4);
    archive_store_le(bytes + 4, index_version, 2);
    archive_store_le(bytes + 6, 0, 2);
    std::memcpy(bytes + index_key_offset, key, 16);
    archive_store_le(bytes + index_count_offset, index->count, 4);
    uint8_t* at = bytes + index_header_size;
    for (uint32_t r = 0; r < index->count; ++r) {
        const index_record& record = index->records[r];
        archive_store_le(at, record.units, 2);
        at += 2;
        for (uint32_t i = 0; i < record.units; ++i, at += 2) archive_store_le(at, name_of(index, record)[i], 2);
        archive_store_le(at, record.size, 8);
        archive_store_le(at + 8, record.time, 8);
        at += 16;
    }
    *size = total;
    return bytes;
}

bool index_write(const cache_index* index, const uint8_t* key, const char16_t* temporary, const char16_t* path) {
    uint64_t size = 0;
    uint8_t* bytes = index_bytes(index, key, &size);
    os_handle file = os_create_file(temporary, os_generic_write, 0, os_create_new, 0);
    bool written = file != os_invalid_handle();
    for (uint64_t at = 0; written && at < size;) {
        uint32_t piece = size - at < copy_buffer_size ? static_cast<uint32_t>(size - at) : copy_buffer_size;
        written = os_write_file(file, bytes + at, piece);
        at += piece;
    }
    if (file != os_invalid_handle() && !os_close_handle(file)) written = false;
    crt_free(bytes);
    if (written && os_rename_file(temporary, path, true)) return true;
    if (file != os_invalid_handle()) os_delete_file(temporary);
    return false;
}

// Reads the whole file at `path` into a new block; none when it cannot be
// read or is too large.
static uint8_t* read_whole(const char16_t* path, uint64_t* size) {
    os_handle file = os_create_file(path, os_generic_read, os_file_share_read, os_open_existing, 0);
    if (file == os_invalid_handle()) return nullptr;
    uint8_t* bytes = nullptr;
    if (os_get_file_size(file, size) && *size >= index_header_size && *size <= index_size_limit) {
        bytes = static_cast<uint8_t*>(crt_malloc(*size));
        if (!bytes) fail_memory();
        for (uint64_t at = 0; bytes && at < *size;) {
            uint32_t read = 0;
            uint32_t piece = *size - at < copy_buffer_size ? static_cast<uint32_t>(*size - at) : copy_buffer_size;
            if (!os_read_file(file, bytes + at, piece, &read) || read == 0) {
                crt_free(bytes);
                bytes = nullptr;
            }
            at += read;
        }
    }
    os_close_handle(file);
    return bytes;
}

// Takes the records of the index's bytes; false for anything that is not
// an index of this key, a name that would lead out of the folder included.
static bool parse_index(cache_index* index, const uint8_t* bytes, uint64_t size, const uint8_t* key) {
    if (std::memcmp(bytes, index_tag, 4) != 0 || archive_load_le(bytes + 4, 2) != index_version ||
        archive_load_le(bytes + 6, 2) != 0 || std::memcmp(bytes + index_key_offset, key, 16) != 0)
        return false;
    uint64_t count = archive_load_le(bytes + index_count_offset, 4);
    uint64_t at = index_header_size;
    char16_t name[entry_name_capacity];
    for (uint64_t r = 0; r < count; ++r) {
        if (size - at < 2) return false;
        uint32_t units = static_cast<uint32_t>(archive_load_le(bytes + at, 2));
        at += 2;
        if (units == 0 || units > archive_name_max_units || size - at < 2ull * units + 16) return false;
        for (uint32_t i = 0; i < units; ++i) name[i] = static_cast<char16_t>(archive_load_le(bytes + at + 2 * i, 2));
        name[units] = 0;
        if (check_archive_name_units(name, units).fault != archive_name_fault::none) return false;
        at += 2ull * units;
        add_record(index, name, units, archive_load_le(bytes + at, 8), archive_load_le(bytes + at + 8, 8));
        at += 16;
    }
    return count > 0 && at == size;
}

bool index_matches(cache_index* index, const char16_t* path, const char16_t* folder, const uint8_t* key) {
    clear_index(index);
    uint64_t size = 0;
    uint8_t* bytes = read_whole(path, &size);
    if (!bytes) return false;
    bool parsed = parse_index(index, bytes, size, key);
    crt_free(bytes);
    return parsed && walk_all(index, folder, false);
}

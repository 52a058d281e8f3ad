// The payload's part of the run: the resource and the verdict on its
// signature, the decoder and its output window, the entry being written,
// the directories known to exist, and the seal, the cache record and the
// program record read from the image. Starts zero, lives until the process
// ends. The decoder is only named here: <zstd.h> belongs to the stream
// reader alone.
#pragma once

#include <cstddef>  // size_t
#include <cstdint>  // uint8_t, uint64_t, int32_t

#include "payload/archive_format.h"

struct ZSTD_DCtx_s;

constexpr uint32_t entry_name_capacity = 1024;
constexpr uint32_t output_path_capacity = 4096;
constexpr uint32_t main_entry_path_capacity = 1024;
constexpr uint32_t output_window_size = 131072;
constexpr uint32_t copy_buffer_size = 32768;
constexpr int32_t created_dirs_capacity = 1024;

// The decoder's input: the bytes after the signature.
struct payload_input_span {
    const uint8_t* src;
    size_t size;
    size_t pos;
};

// The decoder's output window: `size` bytes filled, `pos` handed out so far.
struct payload_output_window {
    void* dst;
    size_t size;
    size_t pos;
};

// What the own image's seal was found to be (payload/seal.h): none, one
// that is not the packer's, or one read, whose fields below hold.
enum class seal_found : uint8_t { none, refused, read };

// The seal check's (payload/seal.h).
struct seal_check_record {
    seal_found found;
    bool checking;    // the image has a seal and this instance checks it
    uint16_t mode;    // seal_mode_per_run or seal_mode_cache
    uint8_t key[16];  // the content key, canonical form
    uint64_t length;  // the seal's length of the decoded stream
    uint64_t hash;    // the seal's XXH64 of it
    uint64_t seen;    // bytes handed on so far
};

// The cache record's fields (payload/cache_record.h).
struct cache_record_fields {
    bool well_formed;  // the record is there and the packer's: the fields below hold
    char16_t name[cache_name_max_units + 1];  // terminated
    uint32_t longest_entry_units;
    uint32_t main_library_units;
};

// The program record's (payload/program_record.h).
struct program_record_fields {
    bool present;         // the image has a program record
    bool well_formed;     // and it is the packer's: the first entry is a program, name_units holds
    uint32_t name_units;  // the program's name, the first entry's, in UTF-16 units
};

struct payload_state_record {
    char16_t entry_name[entry_name_capacity];                // the current entry's name, as stored
    char16_t output_path[output_path_capacity];              // target_dir '\' entry_name
    char16_t main_entry_path[main_entry_path_capacity];      // output_path of the first entry: main library or program
    const uint8_t* payload_data;                             // the resource's bytes, moved on by 3 after the signature
    uint64_t payload_size;                                   // the resource's size
    bool signature_good;                                     // the resource began with the signature
    payload_input_span payload_input;
    payload_output_window output_window;  // decoded bytes not yet handed out
    ZSTD_DCtx_s* decoder;
    // The most recent refill filled the whole window, so the decoder may
    // still hold output even when all input is consumed.
    bool last_refill_full;
    uint8_t copy_buffer[copy_buffer_size];  // file contents on their way to disk
    int32_t created_dirs_count;
    char16_t* created_dirs[created_dirs_capacity];  // directories known to exist, heap copies
    seal_check_record seal;
    cache_record_fields cache_record;
    program_record_fields program_record;
};

extern payload_state_record payload_state;

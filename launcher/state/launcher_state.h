// The process-wide state of one run: fixed buffers, handles and flags.
// Everything starts zero (empty texts, no handles, flags clear) and lives
// until the process ends. Capacities are in UTF-16 units, terminator
// included.
#pragma once

#include <atomic>   // std::atomic
#include <cstdint>  // uint8_t, uint64_t, int32_t

#include <zstd.h>  // ZSTD_DCtx, ZSTD_inBuffer, ZSTD_outBuffer

#include "launcher/state/launcher_kind.h"
#include "platform/sync.h"
#include "platform/types.h"

constexpr uint32_t target_dir_capacity = 4096;
constexpr uint32_t entry_name_capacity = 1024;
constexpr uint32_t output_path_capacity = 4096;
constexpr uint32_t main_library_path_capacity = 1024;
constexpr uint32_t self_path_capacity = 4096;
constexpr uint32_t self_canonical_path_capacity = 4097;
constexpr uint32_t launcher_path_capacity = 4097;
constexpr uint32_t launcher_dir_capacity = 4097;
constexpr uint32_t child_command_line_capacity = 32768;
constexpr uint32_t output_window_size = 131072;
constexpr uint32_t copy_buffer_size = 32768;
constexpr int32_t created_dirs_capacity = 1024;
constexpr uint32_t failure_text_capacity = 8192;
constexpr uint32_t failure_caption_capacity = 4097;

struct launcher_state_record {
    char16_t target_dir[target_dir_capacity];                    // the unpack directory
    char16_t entry_name[entry_name_capacity];                    // the current entry's name, as stored
    char16_t output_path[output_path_capacity];                  // target_dir '\' entry_name
    char16_t main_library_path[main_library_path_capacity];      // output_path of the first entry
    char16_t self_path[self_path_capacity];                      // own executable, as the system reports it
    char16_t self_canonical_path[self_canonical_path_capacity];  // own executable, canonical form
    char16_t launcher_path[launcher_path_capacity];              // own executable, directory part short
    char16_t launcher_dir[launcher_dir_capacity];                // launcher_path up to its last '\'
    char16_t child_command_line[child_command_line_capacity];
    std::atomic<os_handle> child_process;  // shared with the console handler's thread
    os_lock child_lock;                    // the handler's use of child_process vs. its close: cleanup.cpp
    std::atomic<uint8_t> cleanup_armed;    // set once, never cleared
    bool target_dir_created;               // this instance's own creation of target_dir succeeded
    bool labels_unkept;                    // target_dir was labelled, and reads back without it (Wine)
    os_handle output_file;                 // the file extraction has open, none otherwise
    launcher_kind kind;                    // set by the entry point before anything else
    const uint8_t* payload_data;           // the resource's bytes, moved on by 3 after the signature
    uint64_t payload_size;                 // the resource's size
    ZSTD_inBuffer payload_input;           // src, size, pos: the bytes after the signature
    ZSTD_outBuffer output_window;          // dst, size (filled), pos: decoded bytes not yet handed out
    ZSTD_DCtx* decoder;
    uint8_t copy_buffer[copy_buffer_size];  // file contents on their way to disk
    int32_t created_dirs_count;
    char16_t* created_dirs[created_dirs_capacity];  // directories known to exist, heap copies
    char16_t failure_text[failure_text_capacity];   // the failure's line as written, for a message box
    uint32_t failure_text_length;
    char16_t failure_caption[failure_caption_capacity];  // the own executable's file name, the box's title
};

extern launcher_state_record launcher_state;

// The role decision's outcome, consulted at the first entry.
extern bool nested_instance;

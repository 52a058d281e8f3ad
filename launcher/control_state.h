// The launcher control's part of the run: the own executable's paths, the
// command line and handle of the process that runs the application (the
// child: the nested instance or the program), its job, and the clean-up's
// flag. Starts zero, lives until the process ends. Capacities are in UTF-16
// units, terminator included.
#pragma once

#include <atomic>   // std::atomic
#include <cstdint>  // uint8_t, uint32_t

#include "platform/sync.h"
#include "platform/types.h"

constexpr uint32_t self_path_capacity = 4096;
constexpr uint32_t self_canonical_path_capacity = 4097;
constexpr uint32_t launcher_path_capacity = 4097;
constexpr uint32_t launcher_dir_capacity = 4097;
constexpr uint32_t child_command_line_capacity = 32768;

struct control_state_record {
    char16_t self_path[self_path_capacity];                      // own executable, as the system reports it
    char16_t self_canonical_path[self_canonical_path_capacity];  // own executable, canonical form
    char16_t launcher_path[launcher_path_capacity];              // own executable, directory part short
    char16_t launcher_dir[launcher_dir_capacity];                // launcher_path up to its last '\'
    char16_t child_command_line[child_command_line_capacity];
    std::atomic<os_handle> child_process;    // shared with the console handler's thread
    os_lock child_lock;                      // the handler's use of child_process vs. its close: cleanup.cpp
    std::atomic<os_handle> application_job;  // the child's (launcher/job.h); none without one
    // The clean-up may remove target_dir: set once; cleared only when a
    // cache install leaves its folder to the sweep.
    std::atomic<uint8_t> cleanup_armed;
    bool labels_unkept;                      // target_dir was labelled, and reads back without it (Wine)
};

extern control_state_record control_state;

// What every layer of a run shares: the template's kind, the role, the
// folder that the entries are written into and the file being written
// (which a failure closes and removes), and the failure's line kept for a
// message box. Each layer above keeps its own part of the run in a record
// of its own (payload/payload_state.h, launcher/control_state.h). Everything
// starts zero (empty texts, no handles, flags clear) and lives until the
// process ends. Capacities are in UTF-16 units, terminator included.
#pragma once

#include <cstdint>  // uint32_t

#include "platform/types.h"
#include "state/launcher_kind.h"

constexpr uint32_t target_dir_capacity = 4096;
constexpr uint32_t failure_text_capacity = 8192;
constexpr uint32_t failure_caption_capacity = 4097;

// The variable whose value kept {TEMP} from giving a directory, for the
// Expansion failure's line; `variable` is none when no value was the cause.
struct temp_refusal_record {
    const char* variable;  // its name, "TMP", "TEMP" or "USERPROFILE"
    uint32_t units;        // its value's length
    const char* reason;    // why that value would not do, as the line says it
};

struct launcher_state_record {
    launcher_kind kind;                    // set by the entry point before anything else
    bool nested_instance;                  // the role decision's outcome, consulted at the first entry
    char16_t target_dir[target_dir_capacity];  // where the entries go: the unpack directory, or a staging folder
    bool target_dir_created;               // this instance's own creation of target_dir succeeded
    os_handle output_file;                 // the file extraction has open, none otherwise
    char16_t failure_text[failure_text_capacity];  // the failure's line as written, for a message box
    uint32_t failure_text_length;
    char16_t failure_caption[failure_caption_capacity];  // the own executable's file name, the box's title
    temp_refusal_record temp_refusal;      // set by the last expansion of {TEMP}
};

extern launcher_state_record launcher_state;

// The entry loop's records.
#include "payload/entries.h"

#include "paths/bounded_text.h"
#include "payload/archive_format.h"
#include "payload/payload_state.h"
#include "payload/program_record.h"
#include "payload/stream_reader.h"
#include "state/failures.h"
#include "state/launcher_state.h"

// entry_name holds the longest name and its zero unit.
static_assert(entry_name_capacity == archive_name_max_units + 1);

// Reads the name up to its zero unit; answers its length, 0 for the end marker.
static uint32_t read_entry_name() {
    for (uint32_t i = 0;; ++i) {
        if (i == entry_name_capacity) abort_run();
        uint8_t unit[2];
        read_payload(unit, 2);
        payload_state.entry_name[i] = static_cast<char16_t>(unit[0] | unit[1] << 8);  // little-endian
        if (payload_state.entry_name[i] == 0) return i;
    }
}

bool begin_next_entry(bool* first) {
    uint32_t length = read_entry_name();
    if (length == 0) {
        // An archive without entries has no program for a record to name.
        if (payload_state.main_entry_path[0] == 0) check_program_name(0);
        return false;
    }
    // Joined to target_dir, such a name would lead out of it or to something
    // else than a file below it; no writer of ours makes one.
    if (check_archive_name_units(payload_state.entry_name, length).fault != archive_name_fault::none) fail_decode();
    payload_state.output_path[0] = 0;
    append_bounded(payload_state.output_path, launcher_state.target_dir, output_path_capacity);
    append_unit_bounded(payload_state.output_path, u'\\', output_path_capacity);
    append_bounded(payload_state.output_path, payload_state.entry_name, output_path_capacity);
    // The first entry is the one that finds main_entry_path empty.
    *first = payload_state.main_entry_path[0] == 0;
    if (*first) {
        check_program_name(length);
        copy_bounded(payload_state.main_entry_path, payload_state.output_path, main_entry_path_capacity);
    }
    return true;
}

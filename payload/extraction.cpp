// Extraction: each entry becomes a file below target_dir, and the
// directories its name implies are made on the way (payload/directories.h).
// The archive records no directories, so they are known only from the names.
#include "payload/extraction.h"

#include "payload/directories.h"
#include "payload/payload_state.h"
#include "payload/stream_reader.h"
#include "platform/files.h"
#include "removal/remove_tree.h"
#include "state/failures.h"
#include "state/launcher_state.h"

// The removal walk reaches every file written here.
static_assert(output_path_capacity - 1 <= removal_path_units);

uint64_t extract_entry() {
    uint8_t size_field[archive_size_field_size];
    read_payload(size_field, sizeof size_field);
    uint64_t size = archive_load_le(size_field, sizeof size_field);
    uint64_t remaining = size;

    // A directory that could not be made shows up as the open's failure.
    ensure_parent_directories(payload_state.output_path);

    // Write sharing only: a removal running meanwhile cannot delete the file
    // while it is open. A failure while it is open closes it before its
    // removal, from output_file.
    os_handle file = os_create_file(payload_state.output_path, os_generic_write, os_file_share_write,
                                    os_create_always, 0);
    if (file == os_invalid_handle()) fail_open(payload_state.output_path);
    launcher_state.output_file = file;

    while (remaining > 0) {
        uint32_t piece = remaining < copy_buffer_size ? static_cast<uint32_t>(remaining) : copy_buffer_size;
        read_payload(payload_state.copy_buffer, piece);
        // Only success is tested; the count written is not compared.
        if (!os_write_file(file, payload_state.copy_buffer, piece)) fail_write();
        remaining -= piece;
    }
    launcher_state.output_file = nullptr;
    os_close_handle(file);
    return size;
}

// The payload steps of a first instance's run, for the tests and the fuzzer.
#include "tests/unit/payload_unpack.h"

#include <zstd.h>

#include "launcher/failures.h"
#include "launcher/launcher_state.h"
#include "paths/bounded_text.h"
#include "payload/archive_format.h"
#include "payload/extraction.h"
#include "payload/stream_reader.h"
#include "platform/crt.h"

// The input is borrowed, not copied, so it has to stay valid until the last read. The output
// window starts with size 0 although its memory is allocated: it holds no decompressed byte yet.
void open_payload(const uint8_t* input, uint64_t size) {
    last_refill_full = false;
    payload_refills = 0;
    launcher_state.output_window = ZSTD_outBuffer{crt_malloc(output_window_size), 0, 0};
    if (!launcher_state.output_window.dst) fail_memory();
    launcher_state.decoder = ZSTD_createDCtx();
    if (!launcher_state.decoder) fail_memory();
    launcher_state.payload_input = ZSTD_inBuffer{input, static_cast<size_t>(size), 0};
}

bool read_entry_name() {
    for (uint32_t at = 0;; ++at) {
        // Checked before the read, so the zero unit has to fit as well: the longest name has
        // entry_name_capacity - 1 units.
        if (at == entry_name_capacity) abort_run();
        uint8_t unit[2];
        read_payload(unit, 2);
        launcher_state.entry_name[at] = static_cast<char16_t>(unit[0] | unit[1] << 8);
        // A zero as the first unit is the end marker; a later one ends a name.
        if (launcher_state.entry_name[at] == 0) return at != 0;
    }
}

void unpack_entries() {
    while (read_entry_name()) {
        copy_bounded(launcher_state.output_path, launcher_state.target_dir, output_path_capacity);
        append_unit_bounded(launcher_state.output_path, u'\\', output_path_capacity);
        append_bounded(launcher_state.output_path, launcher_state.entry_name, output_path_capacity);
        // Filled by the first entry and no longer empty for those after it, so the archive's first
        // file is the main library.
        if (launcher_state.main_library_path[0] == 0)
            copy_bounded(launcher_state.main_library_path, launcher_state.output_path, main_library_path_capacity);
        // Has to take the entry's size and content off the stream, or the next name would be read
        // out of the middle of them.
        extract_entry();
    }
}

void close_payload() {
    ZSTD_freeDCtx(launcher_state.decoder);
    launcher_state.decoder = nullptr;
    crt_free(launcher_state.output_window.dst);
    launcher_state.output_window.dst = nullptr;
}

void unpack_resource() {
    take_signature();
    open_payload(launcher_state.payload_data, launcher_state.payload_size - archive_signature_size);
    unpack_entries();
    close_payload();
}

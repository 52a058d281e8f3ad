// The run sequence: the order of every step of a run and its exit status.
#include "launcher/run_sequence.h"

#include "launcher/child.h"
#include "launcher/cleanup.h"
#include "launcher/failures.h"
#include "launcher/launcher_state.h"
#include "launcher/roles.h"
#include "paths/bounded_text.h"
#include "paths/path_spec.h"
#include "payload/archive_format.h"
#include "payload/extraction.h"
#include "payload/stream_reader.h"
#include "platform/console.h"
#include "platform/crt.h"
#include "platform/resources.h"

launcher_state_record launcher_state;
int32_t launcher_argc;
char16_t** launcher_argv;
bool nested_instance;

static const char16_t target_template[] = u"{TEMP}\\onefile_{PID}_{TIME}";

// Finds the archive in the own image; it is read where the system maps it.
// The results are not examined one by one: a missing resource shows as no
// data and size 0, which the signature test refuses.
static void locate_archive() {
    os_handle resource = os_find_resource(archive_resource_id, os_rt_rcdata);
    os_handle loaded = os_load_resource(resource);
    launcher_state.payload_data = static_cast<const uint8_t*>(os_lock_resource(loaded));
    launcher_state.payload_size = os_sizeof_resource(resource);
}

static void open_payload() {
    launcher_state.output_window.dst = crt_malloc(output_window_size);
    if (!launcher_state.output_window.dst) fail_memory();
    launcher_state.output_window.size = 0;
    launcher_state.output_window.pos = 0;
    launcher_state.decoder = ZSTD_createDCtx();
    if (!launcher_state.decoder) fail_memory();
    launcher_state.payload_input.src = launcher_state.payload_data;
    launcher_state.payload_input.size = launcher_state.payload_size - archive_signature_size;
    launcher_state.payload_input.pos = 0;
}

static void close_payload() {
    ZSTD_freeDCtx(launcher_state.decoder);
    launcher_state.decoder = nullptr;
    crt_free(launcher_state.output_window.dst);
    launcher_state.output_window.dst = nullptr;
}

// Reads the next entry's name, a unit at a time, into entry_name; answers
// false at the end marker. A name that would not fit is the Abort: nothing is
// ever stored past the buffer.
static bool read_entry_name() {
    for (uint32_t i = 0;; ++i) {
        if (i == entry_name_capacity) abort_run();
        uint8_t unit[2];
        read_payload(unit, 2);
        launcher_state.entry_name[i] = static_cast<char16_t>(unit[0] | unit[1] << 8);
        if (launcher_state.entry_name[i] == 0) return i != 0;
    }
}

int32_t run_launcher() {
    launcher_argc = crt_argc();
    launcher_argv = crt_argv();

    decide_role();

    bool expanded = expand_path_spec(launcher_state.target_dir, target_template, target_dir_capacity);

    locate_archive();

    if (!expanded) fail_expansion(target_template);

    if (!os_set_console_ctrl_handler(console_event_handler, true)) fail_handler();

    take_signature();

    open_payload();

    launcher_state.cleanup_armed.store(1);

    while (read_entry_name()) {
        launcher_state.output_path[0] = 0;
        append_bounded(launcher_state.output_path, launcher_state.target_dir, output_path_capacity);
        append_unit_bounded(launcher_state.output_path, u'\\', output_path_capacity);
        append_bounded(launcher_state.output_path, launcher_state.entry_name, output_path_capacity);
        if (launcher_state.main_library_path[0] == 0) {
            copy_bounded(launcher_state.main_library_path, launcher_state.output_path, main_library_path_capacity);
            if (nested_instance) enter_library();
        }
        extract_entry();
    }

    // A nested instance never starts a child of its own: an archive without
    // entries has no main library for it to run.
    if (nested_instance) fail_missing_main_library();

    close_payload();

    uint32_t status = run_child();
    run_cleanup();
    return static_cast<int32_t>(status);
}

// Fuzzing the payload path: arbitrary resource bytes go through the
// signature test, the opening of the reader, the entry loop's names and the
// extraction on the fake world. A run may end in any failure (the fake's
// exit throws); it must never read or write out of bounds, hang, leak, or
// leave the reader's state broken.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <zstd.h>

#include "launcher/state/failures.h"
#include "launcher/state/launcher_state.h"
#include "paths/bounded_text.h"
#include "payload/archive_format.h"
#include "payload/signature.h"
#include "payload/stream_reader.h"
#include "platform/crt.h"
#include "platform/fake/fake_world.h"
#include "tests/unit/payload_unpack.h"

namespace {

// Budgets that keep one input's work and memory small: a tiny frame can
// decode to gigabytes. Past them the fake's calls fail, which ends the run
// with the Write or the Open failure.
constexpr int write_budget = 256;  // pieces of at most 32768 bytes: 8 MiB of content
constexpr int file_budget = 2048;
constexpr int directory_budget = 8192;

// One decoder for the whole fuzzing process, reset to a fresh session for
// each input. A new one per input would allocate its 128 MiB history every
// time, and the sanitizer's poisoning of it would take most of the run.
ZSTD_DCtx* shared_decoder;

// The run sequence's steps 8 to 10 and 13, with the shared decoder.
void open_reader() {
    launcher_state.output_window = ZSTD_outBuffer{crt_malloc(output_window_size), 0, 0};
    if (!launcher_state.output_window.dst) fail_memory();
    if (!shared_decoder) shared_decoder = ZSTD_createDCtx();
    ZSTD_DCtx_reset(shared_decoder, ZSTD_reset_session_only);
    launcher_state.decoder = shared_decoder;
    launcher_state.payload_input =
        ZSTD_inBuffer{launcher_state.payload_data, launcher_state.payload_size - archive_signature_size, 0};
    last_refill_full = false;
    payload_refills = 0;
}

void close_reader() {
    launcher_state.decoder = nullptr;
    crt_free(launcher_state.output_window.dst);
    launcher_state.output_window.dst = nullptr;
}

// As at process start; frees what the previous run left on the heap.
void reset_run() {
    for (int32_t i = 0; i < launcher_state.created_dirs_count; ++i) crt_free(launcher_state.created_dirs[i]);
    if (launcher_state.output_window.dst) crt_free(launcher_state.output_window.dst);
    std::memset(static_cast<void*>(&launcher_state), 0, sizeof launcher_state);
    reset_world();
}

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reset_run();
    const char16_t target[] = u"C:\\Users\\user1\\AppData\\Local\\Temp\\onefile_4120_133537590000000000";
    copy_bounded(launcher_state.target_dir, target, target_dir_capacity);
    world().directories.insert(target);
    fail_call("WriteFile", write_budget + 1, os_error_disk_full, true);
    fail_call("CreateFileW", file_budget + 1, os_error_access_denied, true);
    fail_call("CreateDirectoryW", directory_budget + 1, os_error_access_denied, true);

    // The resource read in place: the fuzzer's buffer is exactly `size` bytes.
    launcher_state.payload_data = data;
    launcher_state.payload_size = size;
    bool ended = false;
    try {
        take_signature();
        open_reader();
        unpack_entries();
        close_reader();
    } catch (const fake_exit&) {
        ended = true;
    }

    const ZSTD_outBuffer& window = launcher_state.output_window;
    if (window.dst) check(window.pos <= window.size && window.size <= output_window_size);
    check(launcher_state.payload_input.pos <= launcher_state.payload_input.size);
    check(launcher_state.created_dirs_count >= 0 && launcher_state.created_dirs_count <= created_dirs_capacity);
    for (int32_t i = 0; i < launcher_state.created_dirs_count; ++i) check(launcher_state.created_dirs[i] != nullptr);
    check(world().closed_handle_uses == 0);
    if (!ended) check(launcher_state.decoder == nullptr && window.dst == nullptr);

    reset_run();
    return 0;
}

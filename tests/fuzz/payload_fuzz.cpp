// Fuzzing the payload path: arbitrary resource bytes go through the
// signature test, the seal's reading, the opening of the reader, the entry
// loop's names, the extraction and the seal check on the fake world, by the
// launcher's own functions. A run may end in any failure (the fake's exit
// throws); it must never read or write out of bounds, hang, leak, leave the
// reader's state broken, or end well with a seal that does not match.
//
// An input is the archive resource itself when it starts with the
// signature's first byte; otherwise its first byte is the length of a seal
// that follows it, and the archive resource comes after that. Most inputs
// are made by the record mutator (record_mutator.cpp), which changes the
// decoded records and frames and seals them again.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>

#include <zstd.h>

#include "paths/bounded_text.h"
#include "payload/archive_format.h"
#include "payload/payload_state.h"
#include "payload/seal.h"
#include "payload/signature.h"
#include "payload/stream_reader.h"
#include "platform/fake/fake_world.h"
#include "state/launcher_state.h"
#include "tests/support/launcher_reset.h"
#include "tests/support/payload_steps.h"

namespace {

// Budgets that keep one input's work and memory small: a tiny frame can
// decode to gigabytes. Past them the fake's calls fail, which ends the run
// with the Write or the Open failure.
constexpr int write_budget = 256;  // pieces of at most 32768 bytes: 8 MiB of content
constexpr int file_budget = 2048;
constexpr int directory_budget = 1100;  // past the table of the directories made (1024)

// One decoder for the whole fuzzing process, reset to a fresh session for
// each input. A new one per input would allocate its 128 MiB history every
// time, and the sanitizer's poisoning of it would take most of the run.
ZSTD_DCtx* shared_decoder;

// As at process start; frees what the previous input's run left on the heap.
void fresh_run() {
    tovras_test::reset_launcher_state();
    reset_world();
}

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

// The program is linked with --wrap for both functions: the reader's opening
// and the state reset create and free the decoder as they do in a run, and
// get the shared one.
extern "C" ZSTD_DCtx* __real_ZSTD_createDCtx();
extern "C" size_t __real_ZSTD_freeDCtx(ZSTD_DCtx* decoder);

extern "C" ZSTD_DCtx* __wrap_ZSTD_createDCtx() {
    if (!shared_decoder) shared_decoder = __real_ZSTD_createDCtx();
    if (shared_decoder) ZSTD_DCtx_reset(shared_decoder, ZSTD_reset_session_only);
    return shared_decoder;
}

extern "C" size_t __wrap_ZSTD_freeDCtx(ZSTD_DCtx* decoder) {
    return decoder == shared_decoder ? 0 : __real_ZSTD_freeDCtx(decoder);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fresh_run();
    const char16_t target[] = u"C:\\Users\\user1\\AppData\\Local\\Temp\\onefile_4120_133537590000000000";
    copy_bounded(launcher_state.target_dir, target, target_dir_capacity);
    world().directories.insert(target);
    // One input in 16, by its length, sees a write fail early: the Write
    // failure's path, which ends the run holding the system's text, is met.
    const int writes = size % 16 == 0 ? static_cast<int>(size / 16 % 8) : write_budget;
    fail_call("WriteFile", writes + 1, os_error_disk_full, true);
    fail_call("CreateFileW", file_budget + 1, os_error_access_denied, true);
    fail_call("CreateDirectoryW", directory_budget + 1, os_error_access_denied, true);

    const bool sealed = size > 0 && data[0] != static_cast<uint8_t>(archive_signature[0]);
    if (sealed) {
        const size_t seal_length = std::min<size_t>(data[0], size - 1);
        set_seal(std::string(reinterpret_cast<const char*>(data + 1), seal_length));
        data += 1 + seal_length;
        size -= 1 + seal_length;
    }
    // The resource read in place: the fuzzer's buffer is exactly `size` bytes.
    payload_state.payload_data = data;
    payload_state.payload_size = size;
    bool ended = false;
    try {
        test_signature();
        require_signature();
        read_seal();
        begin_seal_check();
        open_payload_reader();
        tovras_test::unpack_entries();
        check_seal();
        close_payload_reader();
    } catch (const fake_exit&) {
        ended = true;
    }
    if (!ended && sealed) {
        check(payload_state.seal.checking && payload_state.seal.seen == payload_state.seal.length);
        check(world().seal.size() == seal_size);
    }

    const payload_output_window& window = payload_state.output_window;
    if (window.dst) check(window.pos <= window.size && window.size <= output_window_size);
    check(payload_state.payload_input.pos <= payload_state.payload_input.size);
    check(payload_state.created_dirs_count >= 0 && payload_state.created_dirs_count <= created_dirs_capacity);
    for (int32_t i = 0; i < payload_state.created_dirs_count; ++i) check(payload_state.created_dirs[i] != nullptr);
    check(world().closed_handle_uses == 0);
    if (!ended) check(payload_state.decoder == nullptr && window.dst == nullptr);

    fresh_run();
    return 0;
}

// The launcher's process-wide state set back to process start.
#include "tests/support/launcher_reset.h"

#include <zstd.h>

#include <memory>  // std::construct_at, std::destroy_at

#include "launcher/cache/cache_place.h"
#include "launcher/cache/cache_run.h"
#include "launcher/state/arguments.h"
#include "launcher/state/launcher_state.h"
#include "payload/cache_record.h"
#include "payload/seal.h"
#include "payload/stream_reader.h"
#include "platform/crt.h"

namespace tovras_test {

void reset_launcher_state() {
    for (int32_t i = 0; i < launcher_state.created_dirs_count; ++i) crt_free(launcher_state.created_dirs[i]);
    if (launcher_state.decoder) ZSTD_freeDCtx(launcher_state.decoder);
    if (launcher_state.output_window.dst) crt_free(launcher_state.output_window.dst);
    // Made anew rather than cleared bytewise: the record holds atomics. A
    // value-initialized record is all zero, every field added later included.
    std::destroy_at(&launcher_state);
    std::construct_at(&launcher_state);
    launcher_argc = 0;
    launcher_argv = nullptr;
    nested_instance = false;
    last_refill_full = false;
    seal_check = {};
    cache_install = {};
    cache_place = {};
    cache_record = {};
}

}  // namespace tovras_test

// The launcher's process-wide state set back to process start.
#include "tests/support/launcher_reset.h"

#include <zstd.h>

#include <memory>  // std::construct_at, std::destroy_at

#include "launcher/cache/cache_index.h"
#include "launcher/cache/cache_place.h"
#include "launcher/cache/cache_run.h"
#include "launcher/control_state.h"
#include "payload/payload_state.h"
#include "platform/crt.h"
#include "state/arguments.h"
#include "state/launcher_state.h"

namespace tovras_test {

// Made anew rather than cleared bytewise: a record may hold atomics. A
// value-initialized record is all zero, every field added later included.
template <typename record>
static void renew(record& state) {
    std::destroy_at(&state);
    std::construct_at(&state);
}

void reset_launcher_state() {
    for (int32_t i = 0; i < payload_state.created_dirs_count; ++i) crt_free(payload_state.created_dirs[i]);
    if (payload_state.decoder) ZSTD_freeDCtx(payload_state.decoder);
    if (payload_state.output_window.dst) crt_free(payload_state.output_window.dst);
    index_begin(&cache_install.index);  // frees its blocks
    index_begin(&cache_install.judged);
    // Each layer's part of the run, bottom first.
    renew(launcher_state);
    launcher_argc = 0;
    launcher_argv = nullptr;
    renew(payload_state);
    renew(control_state);
    renew(cache_place);
    renew(cache_install);
}

}  // namespace tovras_test

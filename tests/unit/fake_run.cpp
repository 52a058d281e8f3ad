// Running launcher code on the fake world.
#include "tests/unit/fake_run.h"

#include <gtest/gtest.h>

#include <cstring>

#include "launcher/state/arguments.h"
#include "launcher/state/launcher_state.h"
#include "payload/stream_reader.h"
#include "platform/crt.h"

fake_outcome run_on_fake_world(const std::function<int32_t()>& body) {
    fake_outcome outcome;
    try {
        outcome.status = body();
    } catch (const fake_exit& ended) {
        outcome.exited = true;
        outcome.quick = ended.quick;
        outcome.status = ended.status;
    }
    std::lock_guard guard(fake_lock());
    outcome.stdout_text = world().stdout_text;
    outcome.stderr_text = world().stderr_text;
    return outcome;
}

void reset_launcher_state() {
    for (int32_t i = 0; i < launcher_state.created_dirs_count; ++i) crt_free(launcher_state.created_dirs[i]);
    if (launcher_state.decoder) ZSTD_freeDCtx(launcher_state.decoder);
    if (launcher_state.output_window.dst) crt_free(launcher_state.output_window.dst);
    std::memset(static_cast<void*>(&launcher_state), 0, sizeof launcher_state);
    launcher_argc = 0;
    launcher_argv = nullptr;
    nested_instance = false;
    last_refill_full = false;
    payload_refills = 0;
}

namespace {

// Each test starts from the default world and a zero state.
class fresh_world : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        reset_launcher_state();
        reset_world();
    }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new fresh_world);
    return true;
}();

}  // namespace

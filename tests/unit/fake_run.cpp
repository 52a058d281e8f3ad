// Running launcher code on the fake world.
#include "tests/unit/fake_run.h"

#include <gtest/gtest.h>

#include "payload/payload_state.h"
#include "tests/support/decoder_calls.h"
#include "tests/support/launcher_reset.h"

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

void use_archive(const std::vector<tovras_test::payload_file>& files) {
    set_resource(tovras_test::archive_resource(tovras_test::compress_frame(tovras_test::record_stream(files))));
    for (const char16_t* dir : {u"C:\\Users", u"C:\\Users\\user1", u"C:\\Users\\user1\\AppData",
                                u"C:\\Users\\user1\\AppData\\Local", u"C:\\Users\\user1\\AppData\\Local\\Temp",
                                u"C:\\Tools"})
        world().directories.insert(dir);
    world().files[world().module_path] = "MZ launcher";
}

std::vector<std::string> directory_calls() {
    std::vector<std::string> paths;
    for (const std::string& call : calls_named("CreateDirectoryW"))
        paths.push_back(call.substr(17, call.size() - 18));
    return paths;
}

std::vector<std::u16string> recorded_directories() {
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < payload_state.created_dirs_count; ++i) out.push_back(payload_state.created_dirs[i]);
    return out;
}

namespace {

// Each test starts from the default world, a zero state and no decoder calls.
class fresh_world : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        tovras_test::reset_launcher_state();
        reset_world();
        tovras_test::reset_decoder_calls();
    }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new fresh_world);
    return true;
}();

}  // namespace

// The seal check on the fake world: a first instance whose image carries a
// seal compares what it handed on with it at the end marker and, on any
// difference or a seal of another layout, ends with the Decode failure,
// having removed what it unpacked and started no child; an image without a
// seal runs unchecked, and a nested instance checks nothing.
#include <gtest/gtest.h>

#include <algorithm>  // std::count, std::count_if

#include "launcher/run_sequence.h"
#include "payload/archive_format.h"
#include "payload/payload_state.h"
#include "payload/seal.h"
#include "tests/support/archive_builder.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

const std::u16string target = u"C:\\Users\\user1\\AppData\\Local\\Temp\\onefile_4120_133537590000000000";
const std::vector<payload_file> files = {{u"main.dll", "MZ main"}, {u"lib\\data.txt", "data"}};
const std::string stream = record_stream(files);

std::string flipped(std::string bytes, size_t at, char bit) {
    bytes[at] ^= bit;
    return bytes;
}

struct seal_case {
    const char* label;
    std::string (*seal)();
    bool runs;  // the child is started
};

void PrintTo(const seal_case& c, std::ostream* os) { *os << c.label; }

class seal_check_run : public ::testing::TestWithParam<seal_case> {};

TEST_P(seal_check_run, starts_the_child_only_for_what_was_packed) {
    use_archive(files);
    set_seal(GetParam().seal());
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    if (GetParam().runs) {
        EXPECT_FALSE(outcome.exited) << outcome.stdout_text << outcome.stderr_text;
        EXPECT_EQ(world().created_command_lines.size(), 1u);
        EXPECT_EQ(payload_state.seal.seen, stream.size());
        return;
    }
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.stdout_text, "Error, couldn't decode attached data.\n");
    EXPECT_EQ(outcome.stderr_text, "");
    EXPECT_TRUE(world().created_command_lines.empty());
    EXPECT_EQ(world().files.size(), 1u);  // the launcher's own image alone
    EXPECT_EQ(world().directories.count(target), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    seals, seal_check_run,
    ::testing::Values(
        seal_case{"match", [] { return stream_seal(stream); }, true},
        seal_case{"length_short", [] { return stream_seal(stream.substr(0, stream.size() - 1)); }, false},
        seal_case{"length_long", [] { return stream_seal(stream + '\0'); }, false},
        // The same length, and one bit of the hash off.
        seal_case{"hash_off_by_one_bit", [] { return flipped(stream_seal(stream), seal_hash_offset + 7, 0x40); }, false},
        // The launcher never reads the content key.
        seal_case{"other_key", [] { return flipped(stream_seal(stream), seal_key_offset, 1); }, true},
        seal_case{"short", [] { return stream_seal(stream).substr(0, seal_size - 1); }, false},
        seal_case{"long", [] { return stream_seal(stream) + '\0'; }, false},
        seal_case{"other_tag", [] { return flipped(stream_seal(stream), 0, 1); }, false},
        seal_case{"other_version", [] { return stream_seal(stream, seal_version + 1); }, false},
        seal_case{"unknown_mode", [] { return stream_seal(stream, seal_version, 1); }, false}),
    label_name());

TEST(seal_check, a_malformed_seal_is_refused_before_anything_is_unpacked) {
    use_archive(files);
    set_seal(stream_seal(stream, seal_version + 1));
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(calls_named("CreateDirectoryW").empty());
    EXPECT_TRUE(calls_named("CreateFileW").empty());
}

TEST(seal_check, a_mismatch_is_found_after_the_end_marker_and_before_the_reader_is_closed) {
    use_archive(files);
    set_seal(stream_seal(stream + '\0'));
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    EXPECT_EQ(outcome.status, 2);
    // Every file was written (and removed again); the decoder was still open.
    const std::string last_file = "CreateFileW(" + utf8(target) + "\\lib\\data.txt";
    EXPECT_EQ(std::count_if(world().calls.begin(), world().calls.end(),
                            [&](const std::string& call) { return call.rfind(last_file, 0) == 0; }),
              1);
    EXPECT_NE(payload_state.decoder, nullptr);
}

TEST(seal_check, an_image_without_a_seal_runs_unchecked) {
    use_archive(files);
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    EXPECT_FALSE(outcome.exited) << outcome.stdout_text;
    EXPECT_FALSE(payload_state.seal.checking);
    EXPECT_EQ(world().created_command_lines.size(), 1u);
}

int32_t run_code_status(int32_t, char16_t**) { return 7; }

TEST(seal_check, a_nested_instance_checks_nothing) {
    // It looks at the seal's mode alone: a seal of other content runs, and so
    // does one that a first instance would refuse.
    for (const std::string& seal : {stream_seal("other"), stream_seal(stream, seal_version + 1)}) {
        reset_world();
        reset_launcher_state();
        use_archive(files);
        set_seal(seal);
        world().environment[u"TOVRAS_ONEFILE_PARENT"] = u"4000";
        world().environment[u"TOVRAS_ONEFILE_START"] = u"133537590000000000";
        world().processes[4000] = fake_process{world().module_path};
        world().parent_process_id = 4000;
        const std::u16string library = u"C:\\Users\\user1\\AppData\\Local\\Temp\\onefile_4000_133537590000000000\\main.dll";
        world().libraries[library].exports["run_code"] = reinterpret_cast<os_proc>(&run_code_status);
        fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
        EXPECT_EQ(outcome.status, 7) << outcome.stdout_text;
        EXPECT_FALSE(payload_state.seal.checking);
    }
}

}  // namespace

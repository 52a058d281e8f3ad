// A failed first instance removes what it unpacked: every failure, after
// its line and before the end, removes a target_dir that this instance
// created, the file it was writing closed first; a directory that it did
// not create is never touched, nor is anything before target_dir exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "launcher/control_state.h"
#include "launcher/run_sequence.h"
#include "paths/bounded_text.h"
#include "payload/payload_state.h"
#include "platform/system.h"
#include "state/failures.h"
#include "state/launcher_state.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

// Checks on the fake world what a failing launcher run deletes. One table raises each failure
// directly over a half-unpacked tree, once with target_dir_created set and once with it clear. A
// second table drives run_launcher into a failure while an output file is open and compares the
// order of the recorded calls, and two single tests let the run fail before it has a directory of
// its own. The tests share world() and launcher_state, so both are set up before run_on_fake_world
// and the world is read after it.
const std::u16string temp = u"C:\\Users\\user1\\AppData\\Local\\Temp";
// The whole runs below make this directory by themselves, from the fake process id 4120 and start
// time 133537590000000000, so the text must agree with those two values.
const std::u16string target = temp + u"\\onefile_4120_133537590000000000";
const std::u16string neighbour = temp + u"\\other\\keep.txt";

// A partly unpacked target_dir beside another folder of the temporary directory.
void set_up_unpacked_tree(bool created_here) {
    copy_bounded(launcher_state.target_dir, target.c_str(), target_dir_capacity);
    copy_bounded(payload_state.output_path, (target + u"\\lib\\b.dll").c_str(), output_path_capacity);
    control_state.cleanup_armed = 1;
    launcher_state.target_dir_created = created_here;
    for (const std::u16string& dir : {temp, temp + u"\\other", target, target + u"\\lib"})
        world().directories.insert(dir);
    world().files[target + u"\\main.dll"] = "MZ main";
    world().files[target + u"\\lib\\a.dll"] = "MZ a";
    world().files[neighbour] = "keep";
}

// What the failure had written when the removal began: its first enumeration's second step.
std::string written_at_removal;
// Must be called before the run. The marker tells "no removal ran" from "nothing was written": an
// abort writes nothing and leaves an empty text, which differs from the marker.
void note_output_at_removal() {
    written_at_removal = "(no removal)";
    world().on_find_next = [] {
        std::lock_guard guard(fake_lock());
        // Copies only while the marker still stands, so later steps of the enumeration cannot
        // replace the first snapshot with a longer one.
        if (written_at_removal == "(no removal)") written_at_removal = world().stdout_text + world().stderr_text;
    };
}

// The unnamed namespace keeps this type apart from the failure_case of failures_test.cpp, which
// has other members.
struct failure_case {
    const char* label;
    std::function<void()> raise;
    // The expected exit status: 3 for expansion and abort, 2 for the others.
    int32_t status;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// failure_case; without it a failing case is shown as raw bytes.
void PrintTo(const failure_case& c, std::ostream* os) { *os << c.label; }

class failure_removal : public ::testing::TestWithParam<failure_case> {};

TEST_P(failure_removal, removes_target_dir_after_the_line_when_this_instance_created_it) {
    const failure_case& c = GetParam();
    set_up_unpacked_tree(true);
    note_output_at_removal();
    fake_outcome outcome = run_on_fake_world([&] {
        c.raise();
        // Reached only if the failure came back to its caller; then both exited and status miss
        // their expected values.
        return -1;
    });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, c.status);
    // Equal texts mean that the whole line was out before the first enumeration and that nothing
    // was added after it. If no removal ran, the marker makes this fail.
    EXPECT_EQ(written_at_removal, outcome.stdout_text + outcome.stderr_text) << "the line comes first";
    EXPECT_FALSE(world().directories.count(target));
    // The one file left is the neighbour. The size is taken first because the lookup with [] on
    // the next line would add a missing entry.
    EXPECT_EQ(world().files.size(), 1u);
    EXPECT_EQ(world().files[neighbour], "keep");
    EXPECT_TRUE(world().directories.count(temp));
}

// The same failures with target_dir_created clear. The empty call lists say more than the
// surviving files: the directory was not even enumerated.
TEST_P(failure_removal, leaves_a_target_dir_that_this_instance_did_not_create) {
    const failure_case& c = GetParam();
    set_up_unpacked_tree(false);
    fake_outcome outcome = run_on_fake_world([&] {
        c.raise();
        return -1;
    });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(world().files[target + u"\\main.dll"], "MZ main");
    EXPECT_EQ(world().files[target + u"\\lib\\a.dll"], "MZ a");
    EXPECT_TRUE(calls_named("NtQueryDirectoryFile").empty());
    EXPECT_TRUE(calls_named("DeleteFileW").empty());
    EXPECT_TRUE(calls_named("RemoveDirectoryW").empty());
}

INSTANTIATE_TEST_SUITE_P(
    every_failure, failure_removal,
    ::testing::Values(failure_case{"expansion", [] { fail_expansion(u"{TEMP}\\onefile_{PID}_{TIME}"); }, 3},
                      failure_case{"handler", [] { fail_handler(); }, 2},
                      failure_case{"header", [] { fail_header(); }, 2},
                      failure_case{"memory", [] { fail_memory(); }, 2},
                      failure_case{"decode", [] { fail_decode(); }, 2},
                      failure_case{"open", [] { fail_open(payload_state.output_path); }, 2},
                      failure_case{"write",
                                   [] {
                                       fake_set_last_error(112);
                                       fail_write();
                                   },
                                   2},
                      failure_case{"launch", [] { fail_launch(2); }, 2},
                      failure_case{"unpack_directory", [] { fail_unpack_directory(5); }, 2},
                      failure_case{"library_load",
                                   [] {
                                       fake_set_last_error(126);
                                       fail_library_load();
                                   },
                                   2},
                      failure_case{"missing_main_library", [] { fail_missing_main_library(); }, 2},
                      failure_case{"entry_point", [] { fail_entry_point(); }, 2},
                      failure_case{"abort", [] { abort_run(); }, 3}),
    label_name());

// A whole run that fails while the output file of data\big.bin is open.
struct open_file_case {
    const char* label;
    // Installs the archive and plants the failure; runs before the launcher does.
    std::function<void()> arrange;
    // The exact text of each stream. A failure writes to one of them, so the other is expected
    // empty.
    std::string out, err;
};

void PrintTo(const open_file_case& c, std::ostream* os) { *os << c.label; }

class failure_with_an_open_file : public ::testing::TestWithParam<open_file_case> {};

TEST_P(failure_with_an_open_file, closes_it_before_the_removal) {
    const open_file_case& c = GetParam();
    c.arrange();
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.stdout_text, c.out);
    EXPECT_EQ(outcome.stderr_text, c.err);
    std::string big;
    // Finds the handle by its path after the run, which relies on the record staying in the table
    // once the handle is closed.
    for (const auto& [value, record] : world().handles)
        if (record.kind == fake_handle_kind::file && record.path == target + u"\\data\\big.bin") big = fake_hex(value);
    // Without a handle value the search below would look for a call that cannot exist, so the test
    // stops here.
    ASSERT_FALSE(big.empty());
    const auto& calls = world().calls;
    auto close = std::find(calls.begin(), calls.end(), "CloseHandle(" + big + ")");
    // Matches an NtCreateFile call that gives the bare name after a comma; a full path has a
    // backslash before big.bin and does not match.
    auto removal = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
        return call.rfind("NtCreateFile(", 0) == 0 && call.find(", big.bin") != std::string::npos;
    });
    // Also covers a close that never happened: find then gives end(), which is less than nothing.
    // A missing removal would pass here, so the next line rules it out.
    EXPECT_LT(close, removal);
    EXPECT_NE(removal, calls.end());
    EXPECT_FALSE(world().directories.count(target));
    EXPECT_EQ(world().files.size(), 1u);  // the launcher's own image alone
}

// main.dll comes first and is tiny, so the second WriteFile and the middle of the stream both fall
// into big.bin.
const std::vector<payload_file> two_files = {{u"main.dll", "MZ main"}, {u"data\\big.bin", patterned_bytes(100000)}};

INSTANTIATE_TEST_SUITE_P(
    cases, failure_with_an_open_file,
    ::testing::Values(
        open_file_case{"write", [] {
                           use_archive(two_files);
                           fail_call("WriteFile", 2, 112);  // big.bin's first piece
                       },
                       "",
                       "Error, couldn't unpack file to target path. ([Error 112] There is not enough space on the "
                       "disk.)\n"},
        open_file_case{"decode",
                       [] {
                           // Called for the folders and the launcher's image only; its resource is
                           // replaced by set_resource below, so the order matters.
                           use_archive({});
                           std::string frame = raw_block_frame(record_stream(two_files), 4096);
                           // Of somewhat more than 100000 bytes about half remain, far behind
                           // main.dll's 7 bytes and well before the end of big.bin.
                           frame.resize(frame.size() / 2);  // in big.bin, nothing behind it
                           set_resource(archive_resource(frame, false));
                       },
                       "Error, couldn't decode attached data.\n", ""}),
    label_name());

TEST(failure_removal_run, a_failure_before_target_dir_exists_removes_nothing) {
    use_archive({{u"main.dll", "MZ"}});
    // Has to follow use_archive, which installs a resource.
    world().has_resource = false;  // the Header failure, before the directory is made
    world().directories.insert(target);  // a directory of the name, not this run's
    world().files[target + u"\\planted.dll"] = "planted";
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    EXPECT_EQ(outcome.stdout_text, "Error, couldn't find attached data header.\n");
    EXPECT_EQ(world().files[target + u"\\planted.dll"], "planted");
    EXPECT_TRUE(calls_named("NtQueryDirectoryFile").empty());
}

TEST(failure_removal_run, names_taken_by_others_are_left_with_what_they_hold) {
    use_archive({{u"main.dll", "MZ"}});
    // Pins the start time, so that the first name the run tries is known.
    world().environment[u"TOVRAS_ONEFILE_START"] = u"133537590000000000";
    // Takes five names in a row, ending in 0 to 4: 17 fixed digits and this last one make the 18
    // digits of the time. With all five taken the run gives up with error 183.
    for (char16_t last = u'0'; last < u'5'; ++last) {
        std::u16string taken = temp + u"\\onefile_4120_13353759000000000" + last;
        world().directories.insert(taken);
        world().files[taken + u"\\planted.dll"] = "planted";
    }
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    EXPECT_EQ(outcome.status, 2);
    // rfind from position 0 is a prefix test; the system's wording behind the code is left open.
    EXPECT_EQ(outcome.stderr_text.rfind("Error, couldn't create unpack directory. ([Error 183] ", 0), 0u);
    for (char16_t last = u'0'; last < u'5'; ++last)
        EXPECT_EQ(world().files[temp + u"\\onefile_4120_13353759000000000" + last + u"\\planted.dll"], "planted");
    EXPECT_TRUE(calls_named("NtQueryDirectoryFile").empty());
}

}  // namespace

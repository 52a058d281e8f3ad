// Shutdown and clean-up: the removal of target_dir with its retries, the
// events that run it, and the child's grace period when an event comes
// during the wait.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "launcher/child.h"
#include "launcher/cleanup.h"
#include "launcher/control_state.h"
#include "paths/bounded_text.h"
#include "platform/crt.h"
#include "state/arguments.h"
#include "state/launcher_state.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

// Runs run_cleanup, console_event_handler and run_child on the fake world and compares the
// platform calls it records, in their order, with expected lists. set_up_target fills
// launcher_state and the fake's file tree with the same path, the code under test runs, and
// calls_among then picks the calls to compare. The event test at the end runs the handler on a
// second thread while run_child waits, so that the log shows how the two threads' steps
// interleave.
const std::u16string target = u"C:\\Users\\user1\\AppData\\Local\\Temp\\onefile_4120_133537590000000000";
// Every removal request is one walk, which starts by opening the root in its extended-length form.
const std::string removal = "CreateFileW(\\\\?\\" + utf8(target) + ", entry)";
const std::string attributes = "GetFileAttributesW(" + utf8(target) + ")";
// Milliseconds: the 20 pauses of the longest loop add up to two seconds.
const std::string pause = "Sleep(100)";

// An unpacked tree at target_dir, armed for removal.
void set_up_target(bool armed = true) {
    copy_bounded(launcher_state.target_dir, target.c_str(), target_dir_capacity);
    control_state.cleanup_armed = armed ? 1 : 0;
    world().directories.insert(target);
    world().directories.insert(target + u"\\data");
    world().files[target + u"\\app.dll"] = "MZ";
    world().files[target + u"\\data\\held.txt"] = "text";
}

// The calls of these names, but the closes of the walk's own handles.
std::vector<std::string> calls_among(const std::set<std::string>& names) {
    // Handler threads add to the same log, so it is read under the fake's lock.
    std::lock_guard guard(fake_lock());
    std::vector<std::string> found;
    for (const std::string& call : world().calls) {
        std::string name = call.substr(0, call.find('('));
        if (!names.count(name)) continue;
        if (name == "CloseHandle") {
            // The log writes handles in hex: "CloseHandle(0x100)" gives 0x100, as stoull takes the
            // prefix and stops at the bracket. The lookup relies on the fake keeping a handle's
            // record after its close.
            uintptr_t handle = std::stoull(call.substr(call.find('(') + 1), nullptr, 16);
            if (world().handles[handle].kind == fake_handle_kind::entry) continue;
        }
        found.push_back(call);
    }
    return found;
}

// Waits, terminations and closes are listed although a plain clean-up makes none that count: an
// exact comparison then also proves their absence.
const std::set<std::string> cleanup_calls = {"CreateFileW",     "GetFileAttributesW", "Sleep",
                                             "WaitForSingleObject", "TerminateProcess", "CloseHandle"};

TEST(run_cleanup, after_a_normal_run_sends_one_request_and_stops_at_the_first_test) {
    set_up_target();
    run_cleanup();
    // The attribute test finds the directory gone, so no pause and no second request follow.
    EXPECT_EQ(calls_among(cleanup_calls), (std::vector<std::string>{removal, attributes}));
    EXPECT_FALSE(world().directories.count(target));
    EXPECT_TRUE(world().files.empty());
}

TEST(run_cleanup, a_held_file_gets_21_requests_and_20_pauses_then_stays) {
    set_up_target();
    world().held_files.insert(target + u"\\data\\held.txt");
    run_cleanup();
    std::vector<std::string> expected = {removal};
    // One request and 20 rounds of three calls make 61 calls. The last request is not followed by
    // a test or a pause.
    for (int retry = 0; retry < 20; ++retry) expected.insert(expected.end(), {attributes, pause, removal});
    EXPECT_EQ(calls_among(cleanup_calls), expected);
    // What the holder keeps stays, and nothing else.
    EXPECT_TRUE(world().files.count(target + u"\\data\\held.txt"));
    EXPECT_FALSE(world().files.count(target + u"\\app.dll"));
}

TEST(run_cleanup, a_plain_file_at_the_name_ends_the_loop_after_one_request_and_stays) {
    copy_bounded(launcher_state.target_dir, target.c_str(), target_dir_capacity);
    control_state.cleanup_armed = 1;
    world().files[target] = "not a directory";
    run_cleanup();
    EXPECT_EQ(calls_among(cleanup_calls), (std::vector<std::string>{removal, attributes}));
    EXPECT_EQ(world().files[target], "not a directory");  // the walk removes directories only
}

TEST(run_cleanup, a_target_dir_that_fills_its_capacity_is_removed_in_extended_form) {
    std::u16string longest = u"C:\\" + std::u16string(target_dir_capacity - 1 - 3, u'd');
    copy_bounded(launcher_state.target_dir, longest.c_str(), target_dir_capacity);
    control_state.cleanup_armed = 1;
    world().directories.insert(longest);
    run_cleanup();
    EXPECT_EQ(calls_named("CreateFileW"),
              std::vector<std::string>{"CreateFileW(\\\\?\\" + utf8(longest) + ", entry)"});
    EXPECT_EQ(calls_named("SetFileInformationByHandle"),
              std::vector<std::string>{"SetFileInformationByHandle(0x100, disposition)"});
    EXPECT_FALSE(world().directories.count(longest));
}

TEST(console_event_handler, cleans_up_for_the_events_that_end_the_process_and_always_hands_them_on) {
    for (uint32_t event : {0u, 1u, 2u, 5u, 6u}) {
        SCOPED_TRACE(event);
        // A round leaves its calls in the log and the directory removed, so the next event needs a
        // fresh world and state.
        reset_world();
        reset_launcher_state();
        set_up_target();
        EXPECT_EQ(console_event_handler(event), 0);
        EXPECT_EQ(calls_among(cleanup_calls), (std::vector<std::string>{removal, attributes}));
    }
    // The values around the five handled ones: the gap between 2 and 5, those just above 6, and
    // the largest. They must cause no platform call at all.
    for (uint32_t event : {3u, 4u, 7u, 8u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(event);
        reset_world();
        reset_launcher_state();
        set_up_target();
        EXPECT_EQ(console_event_handler(event), 0);
        EXPECT_TRUE(world().calls.empty());
        EXPECT_TRUE(world().directories.count(target));
    }
}

TEST(console_event_handler, before_the_arming_removes_nothing) {
    set_up_target(false);
    EXPECT_EQ(console_event_handler(0), 0);
    EXPECT_TRUE(calls_named("FindFirstFileExW").empty());
    EXPECT_TRUE(world().directories.count(target));
    EXPECT_TRUE(world().files.count(target + u"\\app.dll"));
}

// An event during the child's wait: the handler runs on a thread of its own
// while the main thread is inside its infinite wait.
struct grace_case {
    const char* label;
    // The child outlives the event, so the 5000 ms wait times out.
    bool child_ignores_event;
    // The second wait returns a failure instead of a timeout; the handler must end the child then
    // too.
    bool grace_wait_fails;
    bool terminated;
    uint32_t status;  // what run_child answers
};

void PrintTo(const grace_case& c, std::ostream* os) { *os << c.label; }

class event_during_wait : public ::testing::TestWithParam<grace_case> {};

TEST_P(event_during_wait, gives_the_child_the_grace_period_then_ends_it) {
    const grace_case& c = GetParam();
    set_up_target();
    world().module_path = u"C:\\Tools\\app.exe";
    launcher_argc = crt_argc();
    launcher_argv = crt_argv();
    world().child_template.exit_code = 7;
    world().child_template.ignores_events = c.child_ignores_event;
    if (c.grace_wait_fails) fail_call("WaitForSingleObject", 2, 6);  // the first is the main thread's
    int handler_answer = -1;
    world().on_child_wait = [&] {
        std::thread handler([&] { handler_answer = console_event_handler(os_ctrl_c_event); });
        handler.join();
    };

    fake_outcome outcome = run_on_fake_world([] { return static_cast<int32_t>(run_child()); });

    ASSERT_FALSE(outcome.exited);
    EXPECT_EQ(static_cast<uint32_t>(outcome.status), c.status);
    EXPECT_EQ(handler_answer, 0);
    std::string process;
    for (const auto& [value, record] : world().handles)
        if (record.kind == fake_handle_kind::process) process = fake_hex(value);
    std::vector<std::string> expected = {"WaitForSingleObject(" + process + ", 4294967295)",
                                         "WaitForSingleObject(" + process + ", 5000)"};
    if (c.terminated) expected.push_back("TerminateProcess(" + process + ", 0)");
    expected.insert(expected.end(), {removal, attributes, "GetExitCodeProcess(" + process + ")",
                                     "CloseHandle(" + process + ")"});
    std::vector<std::string> seen = calls_among({"WaitForSingleObject", "TerminateProcess", "CreateFileW", "GetFileAttributesW",
                                                 "GetExitCodeProcess", "CloseHandle"});
    ASSERT_FALSE(seen.empty());
    seen.erase(seen.begin());  // the thread handle's close, right after the creation
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(world().closed_handle_uses, 0);
    EXPECT_EQ(world().closes_during_wait, 0);
    EXPECT_FALSE(world().directories.count(target));
    EXPECT_EQ(control_state.child_process.load(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    cases, event_during_wait,
    ::testing::Values(grace_case{"child_ends_within_the_grace_period", false, false, false, 7},
                      grace_case{"child_ignores_the_event", true, false, true, 0},
                      grace_case{"grace_wait_fails", false, true, true, 0}),
    label_name());

}  // namespace

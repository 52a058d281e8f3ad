// The console control handler in each template and instance: in the
// console template Ctrl+C and Ctrl+Break belong to the application (the
// first instance takes them and does nothing, the nested instance hands
// them on and does nothing); close, log-off and shut-down clean up in both
// templates, and the windowed template cleans up for all five. Windows
// alone sends Ctrl+Break, log-off and shut-down: they are driven here.
#include <gtest/gtest.h>

#include <thread>

#include "launcher/child.h"
#include "launcher/cleanup.h"
#include "launcher/control_state.h"
#include "paths/bounded_text.h"
#include "platform/console.h"
#include "platform/crt.h"
#include "platform/desktop.h"
#include "state/arguments.h"
#include "state/launcher_state.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

const std::u16string target = u"C:\\Users\\user1\\AppData\\Local\\Temp\\onefile_4120_133537590000000000";

// An unpacked tree at target_dir, armed for removal, as in either instance.
void set_up_target() {
    copy_bounded(launcher_state.target_dir, target.c_str(), target_dir_capacity);
    control_state.cleanup_armed = 1;
    for (const char16_t* dir : {u"C:\\Users", u"C:\\Users\\user1", u"C:\\Users\\user1\\AppData",
                                u"C:\\Users\\user1\\AppData\\Local", u"C:\\Users\\user1\\AppData\\Local\\Temp"})
        world().directories.insert(dir);
    world().directories.insert(target);
    world().files[target + u"\\app.dll"] = "MZ";
}

struct handler_case {
    const char* label;
    launcher_kind kind;
    bool nested;
    uint32_t event;
    int answer;        // 1: taken (TRUE), 0: handed on (FALSE)
    bool cleans_up;    // target_dir removed; otherwise no call at all
};

void PrintTo(const handler_case& c, std::ostream* os) { *os << c.label; }

class console_handler : public ::testing::TestWithParam<handler_case> {};

TEST_P(console_handler, answers_and_cleans_up_as_its_template_and_instance_ask) {
    const handler_case& c = GetParam();
    set_up_target();
    launcher_state.kind = c.kind;
    launcher_state.nested_instance = c.nested;
    EXPECT_EQ(console_event_handler(c.event), c.answer);
    EXPECT_EQ(world().directories.count(target) == 0, c.cleans_up);
    if (!c.cleans_up) {
        EXPECT_TRUE(world().calls.empty()) << world().calls.front();
    }
}

constexpr launcher_kind windowed = launcher_kind::windowed;
constexpr launcher_kind console = launcher_kind::console;

INSTANTIATE_TEST_SUITE_P(
    events, console_handler,
    ::testing::Values(
        handler_case{"console_first_ctrl_c", console, false, os_ctrl_c_event, 1, false},
        handler_case{"console_first_ctrl_break", console, false, os_ctrl_break_event, 1, false},
        handler_case{"console_first_close", console, false, os_ctrl_close_event, 0, true},
        handler_case{"console_first_logoff", console, false, os_ctrl_logoff_event, 0, true},
        handler_case{"console_first_shutdown", console, false, os_ctrl_shutdown_event, 0, true},
        handler_case{"console_nested_ctrl_c", console, true, os_ctrl_c_event, 0, false},
        handler_case{"console_nested_ctrl_break", console, true, os_ctrl_break_event, 0, false},
        handler_case{"console_nested_close", console, true, os_ctrl_close_event, 0, true},
        handler_case{"console_nested_logoff", console, true, os_ctrl_logoff_event, 0, true},
        handler_case{"console_nested_shutdown", console, true, os_ctrl_shutdown_event, 0, true},
        handler_case{"console_an_unknown_event", console, false, 3, 0, false},
        handler_case{"windowed_first_ctrl_c", windowed, false, os_ctrl_c_event, 0, true},
        handler_case{"windowed_first_ctrl_break", windowed, false, os_ctrl_break_event, 0, true},
        handler_case{"windowed_first_close", windowed, false, os_ctrl_close_event, 0, true},
        handler_case{"windowed_first_logoff", windowed, false, os_ctrl_logoff_event, 0, true},
        handler_case{"windowed_first_shutdown", windowed, false, os_ctrl_shutdown_event, 0, true},
        handler_case{"windowed_nested_ctrl_c", windowed, true, os_ctrl_c_event, 0, true},
        handler_case{"windowed_nested_ctrl_break", windowed, true, os_ctrl_break_event, 0, true},
        handler_case{"windowed_an_unknown_event", windowed, false, 4, 0, false}),
    label_name());

// Ctrl+C while the first instance of the console template waits for its
// child: the handler, on a thread of its own as the system runs it, neither
// waits for the child nor ends it, and the run goes on to end with the
// child's own status and its clean-up.
TEST(console_handler, ctrl_c_during_the_wait_leaves_the_child_to_end_with_its_own_status) {
    set_up_target();
    launcher_state.kind = launcher_kind::console;
    launcher_argc = crt_argc();
    launcher_argv = crt_argv();
    world().child_template.exit_code = 0x8000000Bu;
    world().child_template.ignores_events = true;  // a grace-period wait would time out
    int answer = -1;
    world().on_child_wait = [&] {
        std::thread handler([&] { answer = console_event_handler(os_ctrl_c_event); });
        handler.join();
        EXPECT_TRUE(world().directories.count(target)) << "nothing removed while the child runs";
    };
    fake_outcome outcome = run_on_fake_world([] {
        uint32_t status = run_child();
        run_cleanup();
        return static_cast<int32_t>(status);
    });
    ASSERT_FALSE(outcome.exited);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(static_cast<uint32_t>(outcome.status), 0x8000000Bu);
    EXPECT_TRUE(calls_named("TerminateProcess").empty());
    for (const std::string& wait : calls_named("WaitForSingleObject"))
        EXPECT_EQ(wait.find(", 5000)"), std::string::npos) << "no grace period: " << wait;
    EXPECT_FALSE(world().directories.count(target)) << "removed once the child has ended";
}

// The windowed template has no console: log-off and shut-down reach it as
// WM_ENDSESSION through its session window, made once the child runs (after
// a delay, and only while the child is still awaited). The
// system calls the window's handler on that window's thread; it gives the
// child the grace period, ends it and removes target_dir, as the console
// handler does. The console template makes no window: its console handler
// gets those events itself.
struct session_case {
    const char* label;
    launcher_kind kind;
};

void PrintTo(const session_case& c, std::ostream* os) { *os << c.label; }

class session_end : public ::testing::TestWithParam<session_case> {};

TEST_P(session_end, reaches_the_clean_up_in_the_windowed_template_only_through_its_window) {
    set_up_target();
    launcher_state.kind = GetParam().kind;
    launcher_argc = crt_argc();
    launcher_argv = crt_argv();
    world().child_template.ignores_events = true;  // it stays until it is ended
    bool ran = false;
    world().on_child_wait = [&] {
        os_session_end_handler handler = nullptr;
        os_session_watch_wanted wanted = nullptr;
        {
            std::lock_guard guard(fake_lock());
            handler = world().session_end_handler;
            wanted = world().session_watch_wanted;
        }
        if (!handler) return;
        EXPECT_TRUE(wanted()) << "the child is still awaited";
        std::thread window([&] { handler(); });
        window.join();
        ran = true;
    };
    fake_outcome outcome = run_on_fake_world([] {
        uint32_t status = run_child();
        run_cleanup();
        return static_cast<int32_t>(status);
    });
    ASSERT_FALSE(outcome.exited);
    const bool windowed = GetParam().kind == launcher_kind::windowed;
    EXPECT_EQ(ran, windowed);
    EXPECT_EQ(calls_named("WatchSessionEnd").size(), windowed ? 1u : 0u);
    if (windowed) {
        long created = -1, watched = -1;
        for (size_t i = 0; i < world().calls.size(); ++i) {
            if (world().calls[i].rfind("CreateProcessW(", 0) == 0) created = static_cast<long>(i);
            if (world().calls[i].rfind("WatchSessionEnd(", 0) == 0) watched = static_cast<long>(i);
        }
        EXPECT_LT(created, watched) << "the window comes after the child";
        EXPECT_EQ(calls_named("TerminateProcess").size(), 1u) << "the grace period ran out";
        EXPECT_EQ(static_cast<uint32_t>(outcome.status), 0u);  // the ended child's
    }
    EXPECT_FALSE(world().directories.count(target));
    // After the wait the run is over: a window not yet made is made no more.
    if (windowed) {
        EXPECT_FALSE(world().session_watch_wanted());
    }
}

INSTANTIATE_TEST_SUITE_P(templates, session_end,
                         ::testing::Values(session_case{"windowed", launcher_kind::windowed},
                                           session_case{"console", launcher_kind::console}),
                         label_name());

}  // namespace

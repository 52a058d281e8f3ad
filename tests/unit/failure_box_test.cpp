// The message box of a failure that a windowed user would otherwise never
// see: when it appears (the windowed template, no usable handle for the
// failure's stream, an interactive window station), exactly what it shows,
// its bound, that the run's directory is gone before it, and that the
// status is the failure's whatever the box did. Windows alone can show a
// non-interactive station or a GUI program without a console: they are
// driven here.
#include <gtest/gtest.h>

#include <functional>

#include "paths/bounded_text.h"
#include "payload/payload_state.h"
#include "platform/console.h"
#include "platform/desktop.h"
#include "state/failures.h"
#include "state/launcher_state.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

const std::u16string target = u"C:\\Users\\user1\\AppData\\Local\\Temp\\onefile_4120_133537590000000000";
os_handle none = nullptr;

struct box_case {
    const char* label;
    launcher_kind kind;
    std::function<void()> set_up;  // the standard handles and the station, beyond the defaults
    std::function<void()> raise;
    int32_t status;
    bool quick;
    std::u16string shown;  // the box's text; empty: no box
    bool station_asked;    // user32 was called on at all
};

void PrintTo(const box_case& c, std::ostream* os) { *os << c.label; }

void no_stdout() { world().std_handles[os_std_output_handle] = none; }
void no_stderr() { world().std_handles[os_std_error_handle] = none; }
void no_handles() {
    for (uint32_t which : {os_std_input_handle, os_std_output_handle, os_std_error_handle})
        world().std_handles[which] = none;
}

void raise_header() { fail_header(); }
void raise_library_load() {
    fake_set_last_error(126);
    fail_library_load();
}

class failure_box : public ::testing::TestWithParam<box_case> {};

TEST_P(failure_box, appears_exactly_when_nothing_else_can_show_the_failure) {
    const box_case& c = GetParam();
    copy_bounded(payload_state.output_path, u"C:\\Temp\\onefile_1_2\\d\u00e9j\u00e0\\a.dll", output_path_capacity);
    c.set_up();
    fake_outcome outcome = run_on_fake_world([&] {
        launcher_state.kind = c.kind;
        c.raise();
        return -1;
    });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.quick, c.quick);
    if (c.shown.empty()) {
        EXPECT_TRUE(world().message_boxes.empty());
    } else {
        ASSERT_EQ(world().message_boxes.size(), 1u);
        const fake_message_box& box = world().message_boxes[0];
        EXPECT_EQ(utf8(box.text), utf8(c.shown));
        EXPECT_EQ(utf8(box.caption), "app.exe");
        EXPECT_EQ(box.type, os_mb_ok | os_mb_iconerror);
        EXPECT_EQ(box.type, 0x10u);
        EXPECT_EQ(box.milliseconds, 60000u);
        // The stream got the same line all the same, its line feed ending it.
        EXPECT_EQ(outcome.stdout_text + outcome.stderr_text, utf8(c.shown) + "\n");
        // The run ends right after the box, once its bound has passed.
        ASSERT_FALSE(world().calls.empty());
        const std::string last = world().calls.back();
        EXPECT_EQ(last.substr(0, last.find('(')), c.quick ? "_exit" : "exit");
    }
    EXPECT_EQ(calls_named("GetProcessWindowStation").empty(), !c.station_asked);
}

const char16_t header_text[] = u"Error, couldn't find attached data header.";
const char16_t library_text[] = u"Error, load DLL. ([Error 126] The specified module could not be found.)";

INSTANTIATE_TEST_SUITE_P(
    decisions, failure_box,
    ::testing::Values(
        box_case{"no_stdout_handle", launcher_kind::windowed, no_stdout, raise_header, 2, false, header_text, true},
        box_case{"an_invalid_stdout_handle", launcher_kind::windowed,
                 [] { world().std_handles[os_std_output_handle] = os_invalid_handle(); }, raise_header, 2, false,
                 header_text, true},
        box_case{"no_handles_at_all", launcher_kind::windowed, no_handles, raise_header, 2, false, header_text, true},
        box_case{"no_stderr_handle_for_a_system_error", launcher_kind::windowed, no_stderr, raise_library_load, 2,
                 false, library_text, true},
        box_case{"a_path_shown_unit_by_unit", launcher_kind::windowed, no_stderr, [] { fail_open(payload_state.output_path); }, 2, false,
                 u"Error, failed to open 'C:\\Temp\\onefile_1_2\\d\u00e9j\u00e0\\a.dll' for writing.", true},
        box_case{"a_system_error_without_a_text", launcher_kind::windowed, no_stderr,
                 [] { fail_with_system_error("Error, load DLL.", 0xC0000005u); }, 2, false,
                 u"Error, load DLL. ([Error -1073741819] no text for this error code)", true},
        box_case{"the_expansion_failure_keeps_its_status", launcher_kind::windowed, no_stderr,
                 [] { fail_expansion(u"{TEMP}\\onefile_{PID}_{TIME}"); }, abort_status, true,
                 u"Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}_{TIME}'.", true},
        box_case{"closed_by_the_user_the_status_stays", launcher_kind::windowed,
                 [] {
                     no_stdout();
                     world().message_box_answer = 1;  // IDOK
                 },
                 raise_header, 2, false, header_text, true},
        box_case{"usable_handles", launcher_kind::windowed, [] {}, raise_header, 2, false, u"", false},
        box_case{"the_failures_own_stream_is_usable", launcher_kind::windowed, no_stdout, raise_library_load, 2,
                 false, u"", false},
        box_case{"only_the_other_stream_is_usable", launcher_kind::windowed, no_stdout, [] { fail_open(payload_state.output_path); }, 2,
                 false, u"", false},
        box_case{"a_non_interactive_station", launcher_kind::windowed,
                 [] {
                     no_handles();
                     world().window_station_flags = 0;
                 },
                 raise_header, 2, false, u"", true},
        box_case{"flags_other_than_visible", launcher_kind::windowed,
                 [] {
                     no_handles();
                     world().window_station_flags = 0x2;
                 },
                 raise_header, 2, false, u"", true},
        box_case{"no_window_station", launcher_kind::windowed,
                 [] {
                     no_handles();
                     world().has_window_station = false;
                 },
                 raise_header, 2, false, u"", true},
        box_case{"the_station_flags_unreadable", launcher_kind::windowed,
                 [] {
                     no_handles();
                     world().has_station_flags = false;
                 },
                 raise_header, 2, false, u"", true},
        box_case{"the_console_template", launcher_kind::console, no_handles, raise_header, 2, false, u"", false},
        box_case{"the_console_template_with_a_system_error", launcher_kind::console, no_handles, raise_library_load,
                 2, false, u"", false},
        box_case{"the_abort_is_silent", launcher_kind::windowed, no_handles, [] { abort_run(); }, abort_status, true,
                 u"", false}),
    label_name());

// The title is the file name alone, whatever the folders above it.
TEST(failure_box, is_titled_with_the_executables_file_name) {
    world().module_path = u"C:\\Program Files\\Some Tool\\r\u00e9sum\u00e9 maker.exe";
    no_handles();
    run_on_fake_world([] {
        fail_header();
        return 0;
    });
    ASSERT_EQ(world().message_boxes.size(), 1u);
    EXPECT_EQ(utf8(world().message_boxes[0].caption), utf8(u"r\u00e9sum\u00e9 maker.exe"));
}

// A run's unpacked tree.
void unpacked_tree() {
    copy_bounded(launcher_state.target_dir, target.c_str(), target_dir_capacity);
    for (const char16_t* dir : {u"C:\\Users", u"C:\\Users\\user1", u"C:\\Users\\user1\\AppData",
                                u"C:\\Users\\user1\\AppData\\Local", u"C:\\Users\\user1\\AppData\\Local\\Temp"})
        world().directories.insert(dir);
    world().directories.insert(target);
    world().directories.insert(target + u"\\data");
    world().files[target + u"\\main.dll"] = "MZ";
    world().files[target + u"\\data\\a.txt"] = "a";
}

// Answers the position of the first recorded call that starts with `prefix`
// and ends with `suffix`, or -1.
long position_of(const std::string& prefix, const std::string& suffix = "") {
    const auto& calls = world().calls;
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].rfind(prefix, 0) == 0 && calls[i].size() >= suffix.size() &&
            calls[i].compare(calls[i].size() - suffix.size(), suffix.size(), suffix) == 0)
            return static_cast<long>(i);
    return -1;
}

struct directory_case {
    const char* label;
    bool nested;            // the failure is the nested instance's
    bool box;               // no handle on an interactive station
    bool directory_left;    // target_dir still stands when the process ends
};

void PrintTo(const directory_case& c, std::ostream* os) { *os << c.label; }

class failure_box_directory : public ::testing::TestWithParam<directory_case> {};

TEST_P(failure_box_directory, is_removed_before_the_box_appears) {
    const directory_case& c = GetParam();
    unpacked_tree();
    launcher_state.nested_instance = c.nested;
    launcher_state.target_dir_created = !c.nested;
    if (c.box) no_handles();
    fake_outcome outcome = run_on_fake_world([] {
        fail_decode();
        return 0;
    });
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(world().directories.count(target) != 0, c.directory_left);
    EXPECT_EQ(world().message_boxes.size(), c.box ? 1u : 0u);
    if (c.box) {
        // The removal of target_dir itself, whatever form of the path the walk hands the system.
        const long removal = position_of("CreateFileW(", utf8(target) + ", entry)");
        ASSERT_GE(removal, 0);
        EXPECT_LT(removal, position_of("MessageBoxW("));
    }
}

INSTANTIATE_TEST_SUITE_P(
    instances, failure_box_directory,
    ::testing::Values(directory_case{"first_instance_with_the_box", false, true, false},
                      directory_case{"first_instance_without_a_box", false, false, false},
                      directory_case{"nested_instance_with_the_box", true, true, false},
                      // Left to its first instance, which removes it once the child has ended.
                      directory_case{"nested_instance_without_a_box", true, false, true}),
    label_name());

}  // namespace

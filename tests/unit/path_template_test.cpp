// Path templates: every key, the placeholder syntax, the trailing
// backslashes, and the room rules (a literal that does not fit answers
// false, an expansion that does not fit ends the run).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "paths/environment.h"
#include "paths/path_template.h"
#include "platform/crt.h"
#include "state/arguments.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

// What the run sequence does first: take the runtime's argument vector.
void take_arguments() {
    // The program keys read these two globals and not the runtime's vector, so a test that changes
    // the arguments has to take them again.
    launcher_argc = crt_argc();
    launcher_argv = crt_argv();
}

// The second argument is there to show that an expansion uses argv[0] alone.
void program(const std::u16string& argv0) {
    set_arguments({argv0, u"more"});
    take_arguments();
}

// Without a trailing backslash: {TEMP} drops the one at the end of the system's answer.
const std::u16string temp = u"C:\\Users\\user1\\AppData\\Local\\Temp";
// The fake system time in decimal, 18 digits.
const std::u16string start_time = u"133537590000000000";

// expanded is the answer true and refused is false, with the text before the failing part kept.
// aborted means that the run ended inside the call and gave no answer.
enum class result { expanded, refused, aborted };

struct expansion {
    result outcome;
    // Stays empty for an aborted expansion, whose buffer is not looked at.
    std::u16string output;  // what the buffer holds after true or false
};

// Not zero, so that a missing terminator cannot pass unnoticed in a fresh buffer.
constexpr char16_t untouched = 0xAAAA;

// Expands into a buffer of `room` units followed by guard units that must
// never be written.
expansion expand(const std::u16string& template_text, uint32_t room) {
    // The eight units behind the room are the guard; expand_path_spec is told of `room` units
    // only.
    std::vector<char16_t> buffer(room + 8, untouched);
    bool answer = false;
    fake_outcome outcome = run_on_fake_world([&] {
        answer = expand_path_spec(buffer.data(), template_text.c_str(), room);
        return 0;
    });
    // Checked before the outcome is told apart, so the rule holds for aborted expansions too.
    EXPECT_TRUE(std::all_of(buffer.begin() + room, buffer.end(), [](char16_t u) { return u == untouched; }))
        << "written past the room";
    // Running out of room inside a key, or a bad variable, must end the run quickly and silently:
    // quick exit, status 3, nothing on either stream.
    if (outcome.exited) {
        EXPECT_TRUE(outcome.quick);
        EXPECT_EQ(outcome.status, 3);
        EXPECT_EQ(outcome.stdout_text + outcome.stderr_text, "");
        return {result::aborted, u""};
    }
    // Searches inside the room only, so a terminator in the guard would not count. In a room of 8
    // the text has seven units at most.
    auto end = std::find(buffer.begin(), buffer.begin() + room, u'\0');
    EXPECT_NE(end, buffer.begin() + room) << "not terminated inside the room";
    return {answer ? result::expanded : result::refused, std::u16string(buffer.begin(), end)};
}

struct expansion_case {
    const char* label;
    std::u16string template_text;
    result outcome;
    std::u16string output;
    // Runs after the arguments are taken and before the expansion; a row that needs no change
    // leaves it out.
    std::function<void()> setup = [] {};
    uint32_t room = 4096;
};

// Shows a failing row by its label instead of the raw bytes of the struct.
void PrintTo(const expansion_case& c, std::ostream* out) { *out << c.label; }

class expand_path_spec_case : public ::testing::TestWithParam<expansion_case> {};

TEST_P(expand_path_spec_case, gives_the_expected_text_and_answer) {
    const expansion_case& c = GetParam();
    // Comes before setup, so that a row can replace the arguments or, with no_arguments, clear
    // them.
    take_arguments();
    c.setup();
    expansion got = expand(c.template_text, c.room);
    EXPECT_EQ(got.outcome, c.outcome);
    // An aborted run gives no text to compare.
    if (c.outcome != result::aborted) {
        // Compared as UTF-8, so that a mismatch is printed as readable text.
        EXPECT_EQ(utf8(got.output), utf8(c.output));
    }
}

// This helper and the next three return a function instead of acting at once: the table is built
// at program start, and the world is reset before each test, so a change made then would be lost.
// The values are captured by copy because the parameters are gone when the setup runs.
auto temp_path(std::u16string path) {
    return [path] { world().temp_path = path; };
}
auto argv0(std::u16string text) {
    return [text] { program(text); };
}
auto variable(std::u16string name, std::u16string value) {
    return [name, value] { world().environment[name] = value; };
}
// Counts calls from 1, so 2 lets the first call succeed and fails the second.
auto failing(std::string call, int nth) {
    return [call, nth] { fail_call(call, nth, 203); };
}
// Fills the setup position in rows that only want to give a room, which is the member after it. It
// must be defined above the table, which copies it.
const std::function<void()> nothing = [] {};
// Clears the globals that the program keys read; both keys tried this way end the run.
const std::function<void()> no_arguments = [] {
    launcher_argc = 0;
    launcher_argv = nullptr;
};

// Some rows traced: in "x{y{PID}" the second brace drops the "y" gathered so far and starts a new
// key, which gives "x4120"; in "a{TEMP" the key is never closed, so only "a" remains. In a room of
// 8, "abc{PID}" fills seven units and the terminator. One literal more is refused with "abc4120"
// kept, but "abcd{PID}" runs out inside the key and ends the run. "C:\Tools\App.EXE" has 16 units,
// so {PROGRAM_BASE} needs a room of 17 although its result has 12.
const expansion_case cases[] = {
    // Keys and placeholder syntax.
    {"temp_upper", u"{TEMP}", result::expanded, temp},
    {"temp_lower", u"{temp}", result::expanded, temp},
    {"temp_mixed", u"{Temp}", result::expanded, temp},
    {"temp_then_literal_backslash", u"{TEMP}\\x", result::expanded, temp + u"\\x"},
    {"empty_key", u"a{}", result::refused, u"a"},
    {"unknown_key_keeps_what_came_before", u"ab{FOO}c", result::refused, u"ab"},
    {"open_placeholder_is_dropped", u"a{TEMP", result::expanded, u"a"},
    {"second_brace_restarts_the_key", u"x{y{PID}", result::expanded, u"x4120"},
    {"close_without_open_is_literal", u"a}b", result::expanded, u"a}b"},
    {"key_of_1023_units_is_unknown", u"{" + std::u16string(1023, u'K') + u"}", result::refused, u""},
    {"key_of_1024_units_ends_the_run", u"{" + std::u16string(1024, u'K') + u"}", result::aborted, u""},
    // Trailing backslashes.
    {"temp_at_a_drive_root", u"{TEMP}", result::expanded, u"C:", temp_path(u"C:\\")},
    {"temp_on_a_share", u"{TEMP}\\x", result::expanded, u"\\\\srv\\tmp\\x", temp_path(u"\\\\srv\\tmp\\")},
    // No temporary directory, no expansion: the run must not unpack wherever
    // a missing or relative one would lead.
    {"empty_temp", u"out\\{TEMP}", result::refused, u"out\\", temp_path(u"")},
    {"relative_temp", u"{TEMP}\\x", result::refused, u"", temp_path(u"tmp\\")},
    {"temp_at_the_current_drive_root", u"{TEMP}\\x", result::refused, u"", temp_path(u"\\")},
    {"temp_on_a_drive_without_a_root", u"{TEMP}\\x", result::refused, u"", temp_path(u"C:tmp\\")},
    {"temp_call_failing", u"out\\{TEMP}", result::refused, u"out\\", failing("GetTempPathW", 1)},
    {"temp_too_long_for_the_room_left", u"ab{TEMP}", result::refused, u"ab", nothing, 10},
    {"pid_keeps_a_backslash_before_it", u"a\\{PID}\\", result::expanded, u"a\\4120\\"},
    // The program.
    {"program", u"{PROGRAM}", result::expanded, u"C:\\Tools\\App.EXE", argv0(u"C:\\Tools\\App.EXE")},
    {"program_base_any_case_exe", u"{PROGRAM_BASE}", result::expanded, u"C:\\Tools\\App", argv0(u"C:\\Tools\\App.EXE")},
    {"program_dir", u"{PROGRAM_DIR}", result::expanded, u"C:\\Tools", argv0(u"C:\\Tools\\App.EXE")},
    {"program_dir_without_a_directory", u"{PROGRAM_DIR}", result::expanded, u"app.exe", argv0(u"app.exe")},
    {"program_dir_searches_only_the_program", u"a\\{program_dir}", result::expanded, u"a\\app.exe", argv0(u"app.exe")},
    {"program_dir_ignores_forward_slashes", u"{Program_Dir}", result::expanded, u"C:/T/app.exe",
     argv0(u"C:/T/app.exe")},
    {"program_base_without_extension", u"{PROGRAM_BASE}", result::expanded, u"abc", argv0(u"abc")},
    {"program_base_of_only_the_extension", u"{program_base}", result::expanded, u"", argv0(u".exe")},
    {"program_base_exe_not_at_the_end", u"{PROGRAM_BASE}", result::expanded, u"a.exe.txt", argv0(u"a.exe.txt")},
    {"program_without_arguments", u"{PROGRAM}", result::aborted, u"", no_arguments},
    {"program_base_without_arguments", u"{PROGRAM_BASE}", result::aborted, u"", no_arguments},
    // The process id.
    {"pid_of_the_process", u"{pid}", result::expanded, u"4120"},
    {"pid_from_the_variable", u"{PID}", result::expanded, u"1234", variable(u"TOVRAS_ONEFILE_PARENT", u"1234")},
    {"pid_variable_empty_counts_as_unset", u"{PID}", result::expanded, u"4120",
     variable(u"TOVRAS_ONEFILE_PARENT", u"")},
    {"pid_variable_with_a_letter", u"{PID}", result::aborted, u"", variable(u"TOVRAS_ONEFILE_PARENT", u"12a")},
    {"pid_variable_with_a_sign", u"{PID}", result::aborted, u"", variable(u"TOVRAS_ONEFILE_PARENT", u"+12")},
    {"pid_variable_with_a_blank", u"{PID}", result::aborted, u"", variable(u"TOVRAS_ONEFILE_PARENT", u"12 ")},
    {"pid_variable_gone_when_read_again", u"{PID}", result::aborted, u"",
     [] {
         // The first read finds the variable and the second one fails. The run ends then; it does
         // not fall back to the process id.
         world().environment[u"TOVRAS_ONEFILE_PARENT"] = u"12";
         fail_call("GetEnvironmentVariableW", 2, 203);
     }},
    // The 21 name bytes are converted first, then the digits of the id.
    {"pid_digit_that_does_not_widen", u"{PID}", result::aborted, u"",
     failing("mbstowcs", static_cast<int>(sizeof parent_variable))},
    // Known folders.
    {"home", u"{HOME}\\x", result::expanded, u"C:\\Users\\user1\\x"},
    {"cache_dir", u"{cache_dir}", result::expanded, u"C:\\Users\\user1\\AppData\\Local"},
    {"home_at_a_drive_root", u"{Home}", result::expanded, u"D:", [] { world().known_folders[40] = u"D:\\"; }},
    {"home_missing_leaves_the_output", u"x\\{HOME}", result::refused, u"x\\", [] { world().known_folders.erase(40); }},
    {"home_failing_leaves_the_output", u"x\\{HOME}", result::refused, u"x\\", failing("RegGetValueW", 1)},
    {"cache_dir_failing_leaves_the_output", u"x\\{CACHE_DIR}", result::refused, u"x\\",
     [] {
         // With the registry value gone the shell is asked, and its call is made to fail too, so
         // no source is left.
         world().local_app_data_value.clear();
         fail_call("SHGetFolderPathW", 1, 5);
     }},
    // The start time.
    {"time_of_the_system", u"{TIME}", result::expanded, start_time},
    {"time_from_the_variable_unchecked", u"{time}", result::expanded, u"not digits",
     variable(u"TOVRAS_ONEFILE_START", u"not digits")},
    {"time_variable_gone_when_read_again", u"{TIME}", result::aborted, u"",
     [] {
         // As for the parent variable: once the first read has found a value, losing it ends the
         // run instead of taking the system time.
         world().environment[u"TOVRAS_ONEFILE_START"] = u"5";
         fail_call("GetEnvironmentVariableW", 2, 203);
     }},
    // Room 8: seven units of text at most.
    {"room_filled_by_a_key", u"abc{PID}", result::expanded, u"abc4120", nothing, 8},
    {"room_one_more_literal", u"abc{PID}d", result::refused, u"abc4120", nothing, 8},
    {"room_one_more_unit_from_a_key", u"abcd{PID}", result::aborted, u"", nothing, 8},
    {"room_filled_by_literals", u"abcdefg", result::expanded, u"abcdefg", nothing, 8},
    {"room_one_literal_too_many", u"abcdefgh", result::refused, u"abcdefg", nothing, 8},
    {"room_home_exactly", u"{HOME}", result::expanded, u"C:\\Users\\user1", nothing, 15},
    {"room_home_one_short", u"{HOME}", result::aborted, u"", nothing, 14},
    {"room_time_one_short", u"{TIME}", result::aborted, u"", nothing, 18},
    {"room_program_exactly", u"{PROGRAM}", result::expanded, u"C:\\Tools\\App.EXE", argv0(u"C:\\Tools\\App.EXE"), 17},
    // The program must fit before its ".exe" goes.
    {"room_program_base_before_the_cut", u"{PROGRAM_BASE}", result::aborted, u"", argv0(u"C:\\Tools\\App.EXE"), 16},
};

INSTANTIATE_TEST_SUITE_P(cases, expand_path_spec_case, ::testing::ValuesIn(cases),
                         label_name());

TEST(expand_path_spec, worked_example_of_the_target_directory) {
    // Set by the test, so the id comes from here and the process is not asked for its own.
    world().environment[u"TOVRAS_ONEFILE_PARENT"] = u"4120";
    expansion got = expand(u"{TEMP}\\onefile_{PID}_{TIME}", 4096);
    EXPECT_EQ(got.outcome, result::expanded);
    EXPECT_EQ(utf8(got.output), "C:\\Users\\user1\\AppData\\Local\\Temp\\onefile_4120_133537590000000000");
    // The id came from the variable; the time was taken once and stored.
    EXPECT_TRUE(calls_named("GetCurrentProcessId").empty());
    EXPECT_EQ(calls_named("GetSystemTimeAsFileTime").size(), 1u);
    EXPECT_EQ(calls_named("SetEnvironmentVariableW"),
              std::vector<std::string>{"SetEnvironmentVariableW(TOVRAS_ONEFILE_START, 133537590000000000)"});
    // The parent variable set above and the start time stored by the expansion.
    EXPECT_EQ(world().environment.size(), 2u);
}

TEST(expand_path_spec, the_first_time_expansion_stores_the_text_for_every_later_one) {
    // The first key finds no variable, takes the system time and stores it; the second key already
    // reads the stored text.
    expansion first = expand(u"{TIME}_{time}", 4096);
    EXPECT_EQ(utf8(first.output), "133537590000000000_133537590000000000");
    EXPECT_EQ(calls_named("GetSystemTimeAsFileTime").size(), 1u);
    EXPECT_EQ(calls_named("SetEnvironmentVariableW").size(), 1u);
    // Moves the clock on, so that a second look at it would show up as a different text.
    world().system_time = 133537599990000000;  // later
    expansion second = expand(u"{TIME}", 4096);
    EXPECT_EQ(utf8(second.output), "133537590000000000");
    // The call list runs on over both expansions, so still one entry means that the second one
    // made no such call.
    EXPECT_EQ(calls_named("GetSystemTimeAsFileTime").size(), 1u);
    EXPECT_EQ(calls_named("SetEnvironmentVariableW").size(), 1u);
}

TEST(expand_path_spec, a_time_that_does_not_fit_stays_stored) {
    // The 18 digits do not fit into a room of 10.
    expansion got = expand(u"{TIME}", 10);
    EXPECT_EQ(got.outcome, result::aborted);
    // The text is stored before it is tried against the room, so the variable is set even though
    // the run ended.
    EXPECT_TRUE(world().environment[u"TOVRAS_ONEFILE_START"] == start_time);
}

// Unlike {TIME}, {PID} leaves no trace: the environment stays empty when the id comes from the
// process.
TEST(expand_path_spec, the_pid_key_never_stores_into_the_environment) {
    expansion got = expand(u"{PID}", 4096);
    EXPECT_EQ(utf8(got.output), "4120");
    EXPECT_TRUE(calls_named("SetEnvironmentVariableW").empty());
    EXPECT_TRUE(world().environment.empty());
}

TEST(expand_path_spec, each_expansion_gets_the_room_that_is_left) {
    expansion got = expand(u"abc{TEMP}\\{HOME}", 4096);
    EXPECT_EQ(got.outcome, result::expanded);
    EXPECT_EQ(utf8(got.output), "abcC:\\Users\\user1\\AppData\\Local\\Temp\\C:\\Users\\user1");
    // "abc" has used three of the 4096 units, so the system is offered 4093.
    EXPECT_EQ(calls_named("GetTempPathW"), std::vector<std::string>{"GetTempPathW(4093)"});
    // The profile folder without the shell.
    EXPECT_EQ(calls_named("RegGetValueW"), std::vector<std::string>{"RegGetValueW(ProfileImagePath)"});
    EXPECT_TRUE(calls_named("SHGetFolderPathW").empty());
}

// Only the call is checked here, not the answer: folder 26 goes to the shell with its bare number
// and a 0 behind it.
TEST(append_known_folder, asks_the_shell_for_other_folders_with_no_creation_flag_and_the_current_path) {
    char16_t buffer[64] = u"";
    run_on_fake_world([&] {
        append_known_folder(buffer, 26, 64);
        return 0;
    });
    EXPECT_EQ(calls_named("SHGetFolderPathW"), std::vector<std::string>{"SHGetFolderPathW(26, 0)"});
}

// The local application-data folder comes from the registry's shell
// folders, so that a run that needs it loads no shell32; the shell answers
// only where the registry has no value.
TEST(append_known_folder, takes_the_local_application_data_folder_from_the_registry_before_the_shell) {
    // A value that differs from the shell's folder, so the result shows which source gave it.
    world().local_app_data_value = u"D:\\Local";
    char16_t from_registry[64] = u"";
    run_on_fake_world([&] {
        append_known_folder(from_registry, 28, 64);
        return 0;
    });
    EXPECT_EQ(utf8(from_registry), "D:\\Local");
    EXPECT_TRUE(calls_named("SHGetFolderPathW").empty());

    // Takes the registry value away, which leaves the shell as the source for the second call.
    world().local_app_data_value.clear();
    char16_t from_shell[64] = u"";
    run_on_fake_world([&] {
        append_known_folder(from_shell, 28, 64);
        return 0;
    });
    EXPECT_EQ(utf8(from_shell), "C:\\Users\\user1\\AppData\\Local");
    // The list was still empty after the first half, so this one entry belongs to the second call.
    EXPECT_EQ(calls_named("SHGetFolderPathW"), std::vector<std::string>{"SHGetFolderPathW(28, 0)"});
}

TEST(append_known_folder, appends_to_the_text_already_there) {
    char16_t buffer[64] = u"x\\";
    // Starts as the opposite of what is expected, so that the true has to come from the call.
    bool answer = false;
    run_on_fake_world([&] {
        // The 64 is the size of the whole buffer, the text already in it included.
        answer = append_known_folder(buffer, 28, 64);
        return 0;
    });
    EXPECT_TRUE(answer);
    EXPECT_EQ(utf8(buffer), "x\\C:\\Users\\user1\\AppData\\Local");
}

TEST(append_known_folder, a_folder_the_platform_cannot_give_leaves_the_text) {
    // Both sources have to go: with either one left, folder 28 would still be found.
    world().known_folders.erase(28);
    world().local_app_data_value.clear();
    char16_t buffer[64] = u"x\\";
    // Starts as true, so that the false checked below has to come from the call.
    bool answer = true;
    run_on_fake_world([&] {
        answer = append_known_folder(buffer, 28, 64);
        return 0;
    });
    EXPECT_FALSE(answer);
    EXPECT_EQ(utf8(buffer), "x\\");
}

}  // namespace

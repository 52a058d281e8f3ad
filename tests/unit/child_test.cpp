// The child launch: the re-quoted command line, the hand-off variables, the
// creation with the own standard handles in the application's job, the
// wait, the job let go and the exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/child.h"
#include "launcher/command_line.h"
#include "launcher/control_state.h"
#include "paths/bounded_text.h"
#include "platform/crt.h"
#include "state/arguments.h"
#include "state/launcher_state.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

// Tells a variable that was never set from one set to an empty text. A test below expects the
// empty text, so returning "" for both would hide a missing call.
std::u16string variable(const char16_t* name) {
    std::lock_guard guard(fake_lock());
    auto found = world().environment.find(name);
    return found == world().environment.end() ? u"(absent)" : found->second;
}

// The launcher's own image and how it was started.
void start_launcher(const std::u16string& module_path, const std::vector<std::u16string>& arguments,
                    const std::u16string& command_line) {
    // The argument list and the command line are set independently, and neither is derived from
    // the other; a caller that needs them to agree has to write them so. The launcher's count and
    // pointer are taken last, once the arguments are in place.
    world().module_path = module_path;
    set_arguments(arguments);
    world().command_line = command_line;
    launcher_argc = crt_argc();
    launcher_argv = crt_argv();
}

// The exit code passes through a signed status. Codes with the top bit set come out negative and
// have to be cast back before they are compared.
fake_outcome launch() {
    return run_on_fake_world([] { return static_cast<int32_t>(run_child()); });
}

// ----------------------------------------------------------------- quoting

struct quoting_case {
    // `appended` is only the text added behind what the line already holds.
    std::u16string argument;
    std::u16string appended;
};

// Quotes are needed for blanks, tabs, line breaks, quotes and an empty argument. Backslashes
// double only in front of a quote, the closing one included: a\"b becomes "a\\\"b", its one
// backslash doubled and one more for the quote, while the two in a\\b c stay two.
TEST(quoting, writes_each_argument_so_that_the_splitting_reads_it_back_unchanged) {
    const quoting_case cases[] = {
        {u"abc", u"abc"},
        {u"a\\b\\", u"a\\b\\"},
        {u"a b", u"\"a b\""},
        {u"a b\\", u"\"a b\\\\\""},
        {u"a\"b", u"\"a\\\"b\""},
        {u"a\\\"b", u"\"a\\\\\\\"b\""},
        {u"a\\\\b c", u"\"a\\\\b c\""},
        {u" \\\\", u"\" \\\\\\\\\""},
        {u"\"", u"\"\\\"\""},
        {u"a\tb", u"\"a\tb\""},
        {u"a\nb", u"\"a\nb\""},
        {u"a\vb", u"\"a\vb\""},
        // An empty argument is kept: as nothing, the child would lose it.
        {u"", u"\"\""},
    };
    for (const quoting_case& c : cases) {
        SCOPED_TRACE(utf8(c.argument));
        // The leading 'x ' shows that text already on the line is kept, and gives the splitting
        // below a first argument to read before the one under test. The 64 is the room of the
        // whole line, not what is left of it.
        char16_t line[64] = u"x ";
        append_quoted_argument(line, c.argument.c_str(), 64);
        EXPECT_EQ(std::u16string(line), u"x " + c.appended);
        const char16_t* cursor = line;
        char16_t split[64];
        ASSERT_EQ(next_command_line_argument(&cursor, true, split, 64), split_step::argument);
        ASSERT_EQ(next_command_line_argument(&cursor, false, split, 64), split_step::argument);
        EXPECT_EQ(std::u16string(split), c.argument);
        // Without this an argument broken in two could pass, as long as its first piece matched.
        EXPECT_EQ(next_command_line_argument(&cursor, false, split, 64), split_step::end);
    }
}

struct line_case {
    const char* label;
    std::u16string command_line;  // after "app ", as the launcher received it
    bool fits;
};

void PrintTo(const line_case& c, std::ostream* os) { *os << c.label; }

class line_limit : public ::testing::TestWithParam<line_case> {};

// 'C:\Tools\app.exe' and the blank after it take 17 of the 32767 units.
TEST_P(line_limit, a_rebuilt_line_may_fill_32767_units_and_no_more) {
    const line_case& c = GetParam();
    start_launcher(u"C:\\Tools\\app.exe", {u"app"}, u"app " + c.command_line);
    copy_bounded(control_state.self_path, u"C:\\Tools\\app.exe", self_path_capacity);
    fake_outcome outcome = run_on_fake_world([] {
        build_child_command_line();
        return 0;
    });
    if (c.fits) {
        EXPECT_FALSE(outcome.exited);
        EXPECT_EQ(text_length(control_state.child_command_line), 32767u);
    } else {
        EXPECT_TRUE(outcome.exited);
        EXPECT_TRUE(outcome.quick);
        EXPECT_EQ(outcome.status, 3);
    }
}

// Each fitting argument takes 32767 - 17 = 32750 units. Quoted, that is 3 for the opening quote,
// 'a' and the blank, then 32746 and the closing quote. With the trailing backslash it is 3 + 32744
// + 2 + 1; the received text already has the backslash doubled, it is read as one and written as
// two again.
INSTANTIATE_TEST_SUITE_P(
    cases, line_limit,
    ::testing::Values(
        line_case{"plain_exactly", std::u16string(32750, u'a'), true},
        line_case{"plain_one_more", std::u16string(32751, u'a'), false},
        // The closing quote is the unit that must still fit.
        line_case{"quoted_exactly", u"\"a " + std::u16string(32746, u'a') + u"\"", true},
        line_case{"quoted_closing_quote_one_more", u"\"a " + std::u16string(32747, u'a') + u"\"", false},
        // A trailing backslash is doubled before the closing quote: counted twice.
        line_case{"trailing_backslash_doubled_exactly", u"\"a " + std::u16string(32744, u'a') + u"\\\\\"", true},
        line_case{"trailing_backslash_doubled_one_more", u"\"a " + std::u16string(32745, u'a') + u"\\\\\"", false}),
    label_name());

// ------------------------------------------------------------------ launch

TEST(run_child, publishes_the_hand_off_then_starts_the_own_executable_in_its_job_and_waits) {
    start_launcher(u"C:\\My Apps\\app.exe", {u"app", u"x", u"y z", u""}, u"app x \"y z\" \"\"");
    world().directories.insert(u"C:\\My Apps");
    world().child_template.exit_code = 7;

    fake_outcome outcome = launch();

    ASSERT_FALSE(outcome.exited) << outcome.stderr_text;
    EXPECT_EQ(outcome.status, 7);
    std::vector<std::string> expected = {
        "GetModuleFileNameW(4097)",
        "SetEnvironmentVariableW(TOVRAS_ONEFILE_DIRECTORY, C:\\My Apps)",
        "SetEnvironmentVariableW(TOVRAS_ORIGINAL_ARGV0, app)",
        "GetModuleFileNameW(4096)",
        "GetStdHandle(-10)",
        "GetStdHandle(-11)",
        "GetStdHandle(-12)",
        "GetCommandLineW()",
    };
    // application, line, inheritance, creation flags (suspended), startup flags, the three standard handles
    for (const std::string& call :
         child_in_job_calls("CreateProcessW(C:\\My Apps\\app.exe, \"C:\\My Apps\\app.exe\" x \"y z\" \"\", TRUE, "
                            "0x24, 0x100, 0x1a, 0x1b, 0x1c)"))
        expected.push_back(call);
    EXPECT_EQ(job_and_child_calls({"GetModuleFileNameW", "SetEnvironmentVariableW", "GetStdHandle", "GetCommandLineW"}),
              expected);
    EXPECT_EQ(control_state.child_process.load(), nullptr);
    EXPECT_EQ(world().closed_handle_uses, 0);
    EXPECT_EQ(world().waits_on_suspended, 0);
    // The job's handle is the launcher's alone: it stays open until the
    // launcher ends, and the child, created with handle inheritance, never has it.
    ASSERT_NE(created_child().job, 0u);
    EXPECT_EQ(world().job_limits.at(created_child().job), 0x800u);  // breakaway alone
    EXPECT_FALSE(world().handles.at(created_child().job).closed);
    EXPECT_FALSE(world().handles.at(created_child().job).inheritable);
    EXPECT_TRUE(created_child().inherited_handles.empty());
}

// Where the system refuses the job, or a part of it, the child runs as it
// did before there was one: no failure, no message, its status passed on.
struct job_refusal_case {
    const char* label;
    const char* call;
    int nth;
    std::vector<std::string> calls;  // the job's and the child's, in order
};

void PrintTo(const job_refusal_case& c, std::ostream* os) { *os << c.label; }

class job_refusal : public ::testing::TestWithParam<job_refusal_case> {};

TEST_P(job_refusal, leaves_the_run_as_it_was_without_a_job) {
    const job_refusal_case& c = GetParam();
    start_launcher(u"C:\\Tools\\app.exe", {u"app", u"x"}, u"app x");
    world().child_template.exit_code = 0x12345678;
    fail_call(c.call, c.nth, os_error_access_denied);

    fake_outcome outcome = launch();

    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(static_cast<uint32_t>(outcome.status), 0x12345678u);
    EXPECT_EQ(outcome.stdout_text + outcome.stderr_text, "");
    EXPECT_EQ(job_and_child_calls(), c.calls);
    EXPECT_FALSE(created_child().suspended);
    EXPECT_EQ(world().waits_on_suspended, 0);
}

const char create_plain[] = "CreateProcessW(C:\\Tools\\app.exe, C:\\Tools\\app.exe x, TRUE, 0x20, 0x100, 0x1a, 0x1b, 0x1c)";
const char create_suspended[] =
    "CreateProcessW(C:\\Tools\\app.exe, C:\\Tools\\app.exe x, TRUE, 0x24, 0x100, 0x1a, 0x1b, 0x1c)";

INSTANTIATE_TEST_SUITE_P(
    cases, job_refusal,
    ::testing::Values(
        job_refusal_case{"the_job_not_created", "CreateJobObjectW", 1,
                         {"CreateJobObjectW(FALSE)", create_plain, "CloseHandle(thread)",
                          "WaitForSingleObject(process, 4294967295)", "GetExitCodeProcess(process)",
                          "CloseHandle(process)"}},
        job_refusal_case{"its_limits_refused", "SetInformationJobObject", 1,
                         {"CreateJobObjectW(FALSE)", "SetInformationJobObject(job, 0x2800)", "CloseHandle(job)",
                          create_plain, "CloseHandle(thread)", "WaitForSingleObject(process, 4294967295)",
                          "GetExitCodeProcess(process)", "CloseHandle(process)"}},
        // Vista and 7 for a launcher inside a job of its caller's: the child,
        // created suspended, is resumed outside any job of the launcher's.
        job_refusal_case{"the_assignment_refused", "AssignProcessToJobObject", 1,
                         {"CreateJobObjectW(FALSE)", "SetInformationJobObject(job, 0x2800)", create_suspended,
                          "AssignProcessToJobObject(job, process)", "CloseHandle(job)", "ResumeThread(thread)",
                          "CloseHandle(thread)", "WaitForSingleObject(process, 4294967295)",
                          "GetExitCodeProcess(process)", "CloseHandle(process)"}},
        // What the application left running then ends with the launcher, as the job was set.
        job_refusal_case{"its_release_refused", "SetInformationJobObject", 2,
                         {"CreateJobObjectW(FALSE)", "SetInformationJobObject(job, 0x2800)", create_suspended,
                          "AssignProcessToJobObject(job, process)", "ResumeThread(thread)", "CloseHandle(thread)",
                          "WaitForSingleObject(process, 4294967295)", "GetExitCodeProcess(process)",
                          "SetInformationJobObject(job, 0x800)", "CloseHandle(process)"}}),
    label_name());

struct status_case {
    uint32_t exit_code;
    bool readable;
    uint32_t status;
};

TEST(run_child, passes_the_childs_exit_code_on_with_all_32_bits) {
    const status_case cases[] = {{0, true, 0}, {3, true, 3}, {0x80000005, true, 0x80000005}, {7, false, 1}};
    for (const status_case& c : cases) {
        SCOPED_TRACE(c.exit_code);
        reset_world();
        reset_launcher_state();
        start_launcher(u"C:\\Tools\\app.exe", {u"app"}, u"app");
        world().child_template.exit_code = c.exit_code;
        if (!c.readable) fail_call("GetExitCodeProcess", 1, os_error_access_denied);
        fake_outcome outcome = launch();
        EXPECT_FALSE(outcome.exited);
        EXPECT_EQ(static_cast<uint32_t>(outcome.status), c.status);
        EXPECT_EQ(calls_named("CloseHandle").size(), 2u);  // thread and process, once each
        EXPECT_EQ(control_state.child_process.load(), nullptr);
    }
}

struct directory_case {
    const char* label;
    std::u16string module_path;
    std::u16string directory;  // TOVRAS_ONEFILE_DIRECTORY
};

void PrintTo(const directory_case& c, std::ostream* os) { *os << c.label; }

class launcher_directory : public ::testing::TestWithParam<directory_case> {};

// The short form goes only into the variable for the directory. The executable that is started
// keeps the long path, and the first argument is handed on exactly as typed.
TEST_P(launcher_directory, is_the_short_form_without_a_trailing_backslash) {
    const directory_case& c = GetParam();
    start_launcher(c.module_path, {u".\\app"}, u".\\app");
    world().directories.insert(u"C:\\Tools");
    world().directories.insert(u"C:\\Program Files\\Tool");
    world().short_paths[u"C:\\Program Files\\Tool"] = u"C:\\PROGRA~1\\Tool";

    fake_outcome outcome = launch();

    ASSERT_FALSE(outcome.exited);
    EXPECT_EQ(variable(u"TOVRAS_ONEFILE_DIRECTORY"), c.directory);
    EXPECT_EQ(variable(u"TOVRAS_ORIGINAL_ARGV0"), u".\\app");
    // The child is the own executable in the long form, as the system reports it.
    std::u16string quoted = c.module_path.find(u' ') == std::u16string::npos ? c.module_path
                                                                            : u"\"" + c.module_path + u"\"";
    ASSERT_EQ(world().created_command_lines.size(), 1u);
    EXPECT_EQ(world().created_command_lines[0], quoted);
    // Searching backwards from position 0 can match only at the start, so this tests that the call
    // begins with the long path as the application.
    EXPECT_EQ(calls_named("CreateProcessW")[0].rfind("CreateProcessW(" + utf8(c.module_path) + ", ", 0), 0u);
}

// Cutting at the last backslash leaves 'C:' for a file in the root. A path without a backslash has
// nothing to cut, and the whole 'app.exe' is published.
INSTANTIATE_TEST_SUITE_P(
    cases, launcher_directory,
    ::testing::Values(directory_case{"plain", u"C:\\Tools\\app.exe", u"C:\\Tools"},
                      directory_case{"root_of_a_drive", u"C:\\app.exe", u"C:"},
                      directory_case{"long_directory", u"C:\\Program Files\\Tool\\app.exe", u"C:\\PROGRA~1\\Tool"},
                      directory_case{"no_backslash", u"app.exe", u"app.exe"}),
    label_name());

TEST(run_child, without_its_module_path_the_directory_is_empty_and_the_launch_goes_on) {
    start_launcher(u"C:\\Tools\\app.exe", {u"app"}, u"app");
    fail_call("GetModuleFileNameW", 1, os_error_access_denied);  // the one for launcher_path
    fake_outcome outcome = launch();
    EXPECT_FALSE(outcome.exited);
    // The variable is set to an empty text rather than left out; if it were absent, the helper
    // would return "(absent)".
    EXPECT_EQ(variable(u"TOVRAS_ONEFILE_DIRECTORY"), u"");
    EXPECT_EQ(calls_named("CreateProcessW").size(), 1u);
}

TEST(run_child, without_its_own_path_for_the_child_the_run_aborts) {
    start_launcher(u"C:\\Tools\\app.exe", {u"app"}, u"app");
    // The launch asks for its module path twice. Losing the first answer only empties a variable,
    // but without the second there is no executable to start, so the run ends before the creation.
    fail_call("GetModuleFileNameW", 2, os_error_access_denied);  // the one for self_path
    fake_outcome outcome = launch();
    EXPECT_TRUE(outcome.quick);
    EXPECT_EQ(outcome.status, 3);
    EXPECT_TRUE(calls_named("CreateProcessW").empty());
}

const std::u16string target = u"C:\\Users\\user1\\AppData\\Local\\Temp\\onefile_4120_133537590000000000";

struct launch_failure_case {
    const char* call;
    uint32_t error;
    std::string text;  // the system's text for the error
};

TEST(run_child, a_child_that_cannot_be_started_is_the_launch_failure_and_removes_target_dir) {
    const launch_failure_case cases[] = {
        {"CreateProcessW", 2, "The system cannot find the file specified."},
        // Created suspended in its job, it could not be let run: it is ended, never waited for.
        {"ResumeThread", 5, "Access denied."},
    };
    for (const launch_failure_case& c : cases) {
        SCOPED_TRACE(c.call);
        reset_world();
        reset_launcher_state();
        start_launcher(u"C:\\Tools\\app.exe", {u"app", u"x"}, u"app x");
        copy_bounded(launcher_state.target_dir, target.c_str(), target_dir_capacity);
        control_state.cleanup_armed = 1;
        launcher_state.target_dir_created = true;
        world().directories.insert(target);
        world().files[target + u"\\main.dll"] = "MZ";
        fail_call(c.call, 1, c.error);

        fake_outcome outcome = launch();

        EXPECT_TRUE(outcome.exited);
        EXPECT_FALSE(outcome.quick);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.stderr_text,
                  "Error, couldn't launch child ([Error " + std::to_string(c.error) + "] " + c.text + ")\n");
        EXPECT_EQ(outcome.stdout_text, "");
        EXPECT_FALSE(world().directories.count(target));
        EXPECT_FALSE(world().files.count(target + u"\\main.dll"));
        EXPECT_TRUE(calls_named("WaitForSingleObject").empty());
        EXPECT_EQ(control_state.child_process.load(), nullptr);
        for (const auto& [id, process] : world().processes) EXPECT_FALSE(process.running) << id;
    }
}

}  // namespace

// Console control events under Wine. Wine delivers only CTRL_C_EVENT, and
// only to programs on a console whose input is a terminal: the harness runs
// under `script`, which gives it a pseudo-terminal, and sends the event with
// GenerateConsoleCtrlEvent while the application runs (after a delay, or
// once the application has made a file that says it is ready). After a
// handler answers FALSE, Wine ends the process with status 0 (Windows with
// 0xC000013A).
//
// The windowed template cleans up on the event and gives the child the grace
// period; in the console template the event belongs to the application:
// neither instance acts on it.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/files.h"
#include "tests/support/host_program.h"
#include "tests/support/label_name.h"
#include "tests/wine/app_support.h"
#include "tests/wine/wine_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tovras_test;

struct event_run {
    std::optional<uint32_t> status;
    double seconds = 0;
    fs::path temp;
    std::string output;
};

// Starts the launcher from the harness on a terminal; `when` is the
// harness's option that says when it sends Ctrl+C; `variable` the one that
// the application reads its commands from (the tests' program's or library's).
event_run run_with_ctrl_c(const fs::path& launcher, const std::string& commands, const std::string& when,
                          const std::string& variable = "TEST_APP") {
    event_run run;
    run.temp = launcher.parent_path() / "tmp";
    fs::create_directories(run.temp);
    fs::path status_file = launcher.parent_path() / "status";
    fs::remove(status_file);
    std::string command = "wine " + shell_quoted(wine::harness().string()) + " ctrlc --status " +
                          shell_quoted(wine::windows_path(status_file)) + " " + when + " --env " +
                          shell_quoted("TMP=" + wine::windows_path(run.temp)) + " --env " +
                          shell_quoted(variable + "=" + commands) + " -- " + shell_quoted(wine::windows_path(launcher));
    const char* prefix = std::getenv("WINEPREFIX");
    std::string environment = std::string("WINEDEBUG=-all WINEPREFIX=") +
                              shell_quoted(prefix && *prefix ? prefix : TOVRAS_WINE_PREFIX) + " ";
    auto began = std::chrono::steady_clock::now();
    run.output = command_output(environment + "script -qec " + shell_quoted(command) + " /dev/null </dev/null");
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::string status_text = read_file(status_file);
    if (!status_text.empty()) run.status = static_cast<uint32_t>(std::stoul(status_text, nullptr, 16));
    return run;
}

event_run run_with_ctrl_c(const fs::path& launcher, const std::string& commands, int delay_ms) {
    return run_with_ctrl_c(launcher, commands, "--delay-ms " + std::to_string(delay_ms));
}

// The same, with Ctrl+C sent once the application has made the file that
// its commands name MARK: every command before that one has run.
event_run run_with_ctrl_c_when_ready(const fs::path& launcher, const std::string& commands,
                                     const std::string& variable = "TEST_APP") {
    const fs::path mark = launcher.parent_path() / "ready";
    fs::remove(mark);
    std::string marked = commands;
    marked.replace(marked.find("MARK"), 4, wine::windows_path(mark));
    return run_with_ctrl_c(launcher, marked, "--when-file " + shell_quoted(wine::windows_path(mark)), variable);
}

TEST(console_event, ctrl_c_while_the_application_runs_removes_the_directory_without_terminating_the_child) {
    fs::path dir = wine::test_dir();
    fs::path launcher = wine::make_app(dir, wine::fixture("tovras-test-app.dll"), {{"data\\a.txt", "a"}});
    event_run run = run_with_ctrl_c(launcher, "note-exit;report;sleep=60000", 2500);
    ASSERT_TRUE(run.status.has_value()) << run.output;
    EXPECT_EQ(*run.status, 0u) << run.output;
    EXPECT_NE(run.output.find("pid="), std::string::npos) << "the application was running: " << run.output;
    EXPECT_TRUE(fs::is_empty(run.temp));
    // The child ended on the event itself, through the normal exit that runs its library's detach
    // (a terminated process runs none), and long before its sleep would have ended.
    EXPECT_NE(run.output.find("detach: normal exit"), std::string::npos) << run.output;
    EXPECT_LT(run.seconds, 40.0) << run.output;
}

TEST(console_event, a_child_that_ignores_ctrl_c_is_terminated_after_the_grace_period) {
    fs::path dir = wine::test_dir();
    fs::path launcher = wine::make_app(dir, wine::fixture("tovras-test-app.dll"), {{"data\\a.txt", "a"}});
    event_run run = run_with_ctrl_c(launcher, "note-exit;ignore-ctrl-c;report;sleep=60000", 2500);
    ASSERT_TRUE(run.status.has_value()) << run.output;
    EXPECT_EQ(*run.status, 0u);
    EXPECT_TRUE(fs::is_empty(run.temp));
    EXPECT_GE(run.seconds, 2.5 + 5.0) << "the grace period of 5 s";
    // Terminated: no detach ran, and its sleep was cut short.
    EXPECT_EQ(run.output.find("detach: normal exit"), std::string::npos) << run.output;
    EXPECT_LT(run.seconds, 40.0) << run.output;
}

// The test library packed into the console template, beside one data file.
fs::path console_app(const fs::path& dir) {
    const fs::path folder = dir / "app";
    fs::create_directories(folder / "data");
    fs::copy_file(wine::fixture("tovras-test-app.dll"), folder / "main.dll");
    write_file(folder / "data" / "a.txt", "a");
    const fs::path launcher = dir / "console.exe";
    int status = 0;
    std::string text = command_output(shell_quoted(TOVRAS_PACK) + " --quiet --level 3 --console --main main.dll --output " +
                                          shell_quoted(launcher.string()) + " " + shell_quoted(folder.string()),
                                      &status);
    EXPECT_EQ(status, 0) << text;
    return launcher;
}

struct console_case {
    const char* label;
    std::string commands;  // MARK: the file that tells the harness to send the event
    uint32_t status;       // what the run ends with
    bool handled;          // the application's handler saw the event and it went on
};

void PrintTo(const console_case& c, std::ostream* os) { *os << c.label; }

class console_template_event : public ::testing::TestWithParam<console_case> {};

TEST_P(console_template_event, belongs_to_the_application_and_the_directory_goes_when_the_run_ends) {
    const console_case& c = GetParam();
    fs::path dir = wine::test_dir();
    event_run run = run_with_ctrl_c_when_ready(console_app(dir), c.commands);
    ASSERT_TRUE(run.status.has_value()) << run.output;
    // Neither instance ended or terminated anything: the status is the application's own.
    EXPECT_EQ(*run.status, c.status) << run.output;
    EXPECT_EQ(run.output.find("ctrl-c handled") != std::string::npos, c.handled) << run.output;
    // The child ended through the normal exit, which runs its library's detach (a terminated one runs none).
    EXPECT_NE(run.output.find("detach: normal exit"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::is_empty(run.temp)) << "the unpack directory is removed once the child has ended";
}

INSTANTIATE_TEST_SUITE_P(
    applications, console_template_event,
    ::testing::Values(
        // It goes on for longer than the windowed template's grace period, then ends with its own status.
        console_case{"handles_it_and_goes_on", "note-exit;catch-ctrl-c;mark=MARK;await-ctrl-c;sleep=8000;status=7", 7,
                     true},
        console_case{"ends_on_it_with_its_own_status", "note-exit;exit-on-ctrl-c=9;mark=MARK;sleep=60000", 9, false},
        // No handler of its own: the system's default handling ends it (status 0 under Wine).
        console_case{"ends_by_the_default_handling", "note-exit;mark=MARK;sleep=60000", 0, false}),
    tovras_test::label_name());

// A program packed as it is, with no handler of its own, that would sleep
// for a minute and then end with 7: it ends on the event instead, with 0,
// and the launcher then removes the directory. The console template's
// program shares the console and the system's default handling ends it.
// Under Wine the windowed one is on the harness's console too and ends the
// same way; where it has no console (Windows), the windowed launcher's
// clean-up gives it the grace period and ends it, also with 0.
struct program_case {
    const char* label;
    const char* program;
};

void PrintTo(const program_case& c, std::ostream* os) { *os << c.label; }

class program_main_event : public ::testing::TestWithParam<program_case> {};

TEST_P(program_main_event, ends_the_program_and_the_directory_goes) {
    fs::path dir = wine::test_dir();
    const fs::path folder = dir / "app";
    fs::create_directories(folder);
    fs::copy_file(wine::fixture(GetParam().program), folder / "app.exe");
    const fs::path launcher = wine::pack_folder(folder, dir / "packed.exe", "", "app.exe");
    event_run run = run_with_ctrl_c_when_ready(launcher, "mark=MARK;sleep=60000;status=7", "TEST_PROGRAM");
    ASSERT_TRUE(run.status.has_value()) << run.output;
    EXPECT_EQ(*run.status, 0u) << run.output;
    EXPECT_TRUE(fs::is_empty(run.temp)) << "the unpack directory is removed";
}

INSTANTIATE_TEST_SUITE_P(templates, program_main_event,
                         ::testing::Values(program_case{"console", "tovras-test-program.exe"},
                                           program_case{"windowed", "tovras-test-windowed-program.exe"}),
                         tovras_test::label_name());

}  // namespace

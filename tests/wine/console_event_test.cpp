// Console control events under Wine. Wine delivers only CTRL_C_EVENT, and
// only to programs on a console whose input is a terminal: the harness runs
// under `script`, which gives it a pseudo-terminal, and sends the event with
// GenerateConsoleCtrlEvent while the application runs. After the launcher's
// handler answers FALSE, Wine ends the process with status 0.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/files.h"
#include "tests/support/host_program.h"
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

// Starts the launcher from the harness on a terminal, sends Ctrl+C after `delay_ms`.
event_run run_with_ctrl_c(const fs::path& launcher, const std::string& commands, int delay_ms) {
    event_run run;
    run.temp = launcher.parent_path() / "tmp";
    fs::create_directories(run.temp);
    fs::path status_file = launcher.parent_path() / "status";
    fs::remove(status_file);
    std::string command = "wine " + shell_quoted(wine::harness().string()) + " ctrlc --status " +
                          shell_quoted(wine::windows_path(status_file)) + " --delay-ms " + std::to_string(delay_ms) +
                          " --env " + shell_quoted("TMP=" + wine::windows_path(run.temp)) + " --env " +
                          shell_quoted("TEST_APP=" + commands) + " -- " + shell_quoted(wine::windows_path(launcher));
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

}  // namespace

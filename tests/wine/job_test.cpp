// The application's life is the launcher's, under Wine: a launcher ended
// from outside while its application runs (its Wine process killed from
// Linux with SIGKILL, or TerminateProcess from the Windows-side harness)
// takes the application's process with it, so that the next run reaps the
// directory it left at once; a launcher whose application ends normally
// leaves running what the application started. For a program packed as it
// is, per run and in the cache mode, and for a library main, whose nested
// instance runs the application.
//
// Nothing here waits for a guessed time: the application names its process
// in a file once it runs, the harness holds that process open before the
// launcher ends and waits for its end (60 s at most, where the application
// itself would sleep for ten minutes).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/label_name.h"
#include "tests/wine/app_support.h"
#include "tests/wine/wine_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tovras_test;

struct kind_case {
    const char* label;
    bool program;         // the tests' program as the main entry, else the tests' library
    std::string options;  // the packer's options of the mode
};

void PrintTo(const kind_case& c, std::ostream* os) { *os << c.label; }

struct packed_app {
    kind_case kind;
    fs::path dir, exe, temp, cache;
    // The variable that the application reads its commands from.
    std::string commands_variable() const { return kind.program ? "TEST_PROGRAM" : "TEST_APP"; }
    bool per_run() const { return kind.options.find("--cache") == std::string::npos; }
};

packed_app pack_app(const kind_case& kind) {
    packed_app app{kind, wine::test_dir(), {}, {}, {}};
    const fs::path folder = app.dir / "folder";
    fs::create_directories(folder);
    write_file(folder / "note.txt", "a file of the application");
    const std::string main = kind.program ? "app.exe" : "main.dll";
    fs::copy_file(wine::fixture(kind.program ? "tovras-test-program.exe" : "tovras-test-app.dll"), folder / main);
    app.exe = wine::pack_folder(folder, app.dir / "app.exe", kind.options, main);
    app.temp = app.dir / "tmp";
    app.cache = app.dir / "cache";
    fs::create_directories(app.temp);
    return app;
}

wine::options how_for(const packed_app& app, const std::string& commands) {
    wine::options how;
    how.env = {{"TMP", wine::windows_path(app.temp)},
               {"TOVRAS_ONEFILE_CACHE", wine::windows_path(app.cache)},
               {app.commands_variable(), commands}};
    return how;
}

// The process id in a file that the application writes once it runs
// (mark=PATH); "" when none came within two minutes.
std::string id_in(const fs::path& file) {
    for (int i = 0; i < 12000; ++i) {
        const std::string text = read_file(file);
        if (!text.empty() && text.back() == '\n') return text.substr(0, text.size() - 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}

// Application that runs until it is ended: it names its process, then
// sleeps for ten minutes.
std::string running_commands(const fs::path& mark) { return "mark=" + wine::windows_path(mark) + ";sleep=600000"; }

// The unpack directories in TMP: the killed run's is left, since its
// launcher never came to its clean-up (none in the cache mode).
void expect_left_by_the_killed_run(const packed_app& app) {
    EXPECT_EQ(list_dir(app.temp).size(), app.per_run() ? 1u : 0u);
}

// Runs the application to its end at most three times while TMP holds
// anything: with the application gone, the first run reaps the killed
// run's directory, unless the killed launcher's process id was given to a
// process of another test at once (Wine reuses ids), which a later run sees
// through. Each run is an attempt of its own, never a wait.
void expect_reaped_by_the_next_run(const packed_app& app) {
    for (int run = 0; run < 3 && (run == 0 || !fs::is_empty(app.temp)); ++run) {
        const wine::result ran = wine::run_harnessed(app.exe, {}, how_for(app, "status=4"));
        EXPECT_EQ(ran.status, std::optional<uint32_t>(4)) << ran.out << ran.err;
    }
    EXPECT_TRUE(fs::is_empty(app.temp)) << "left: " << list_dir(app.temp).size();
}

class job : public ::testing::TestWithParam<kind_case> {};

TEST_P(job, a_launcher_terminated_by_the_harness_takes_the_application_with_it) {
    const packed_app app = pack_app(GetParam());
    const fs::path mark = app.dir / "running";
    wine::options how = how_for(app, running_commands(mark));
    how.terminate_when_file = wine::windows_path(mark);
    const wine::result ran = wine::run_harnessed(app.exe, {}, how);
    EXPECT_EQ(ran.status, std::optional<uint32_t>(1)) << ran.err;
    EXPECT_NE(ran.out.find("application ended\n"), std::string::npos) << ran.out << ran.err;
    expect_left_by_the_killed_run(app);
    expect_reaped_by_the_next_run(app);
}

// The Linux process of the Windows process whose argument 0 is `name`, or
// -1: Wine shows a process's arguments as its command line.
int linux_process_named(const std::string& name) {
    int found = -1;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string arguments = read_file(entry.path() / "cmdline");
        if (arguments.substr(0, arguments.find('\0')) != name) continue;
        EXPECT_EQ(found, -1) << "two processes named " << name;
        found = std::stoi(pid);
    }
    return found;
}

TEST_P(job, a_launcher_killed_from_linux_takes_the_application_with_it) {
    const packed_app app = pack_app(GetParam());
    const fs::path mark = app.dir / "running";
    wine::options how = how_for(app, running_commands(mark));
    // An argument 0 of this test's alone tells the launcher's process from the
    // application's (a library's nested instance runs the same exe).
    const std::string name = "launcher-" + std::to_string(::getpid()) + "-" + app.dir.filename().string();
    how.app = wine::windows_path(app.exe);
    how.cmdline = name;
    wine::started run = wine::start_harnessed(app.exe, {}, how);
    const std::string application = id_in(mark);
    ASSERT_FALSE(application.empty()) << "the application never ran";
    // It holds the application's process before the kill: that id cannot be another's meanwhile.
    wine::started watcher = wine::start(wine::harness(), {"wait", application, "60"});
    wine::wait_for_output(watcher, "waiting\n");
    const int launcher = linux_process_named(name);
    ASSERT_GT(launcher, 0);
    ASSERT_EQ(::kill(launcher, SIGKILL), 0);
    const wine::result watched = wine::finish(watcher);
    EXPECT_EQ(watched.out, "waiting\nended\n") << watched.err;
    if (watched.out != "waiting\nended\n") wine::run(wine::harness(), {"kill", application});
    wine::finish(run);
    expect_left_by_the_killed_run(app);
    expect_reaped_by_the_next_run(app);
}

// The application starts a copy of the tests' program from outside the
// package and ends: that process runs on after the launcher has exited,
// until the test lets it go, and then writes its mark.
TEST_P(job, a_process_that_the_application_started_lives_on_after_a_normal_end) {
    const packed_app app = pack_app(GetParam());
    const fs::path started = app.dir / "started";
    const fs::path go = app.dir / "go";
    const fs::path lived = app.dir / "lived";
    wine::options how = how_for(app, "spawn=" + wine::windows_path(wine::fixture("tovras-test-program.exe")) + ";status=5");
    const std::string outliving = "mark=" + wine::windows_path(started) + ";wait=" + wine::windows_path(go) +
                                  ";mark=" + wine::windows_path(lived);
    how.env[app.kind.program ? "TEST_PROGRAM_SPAWN" : "TEST_PROGRAM"] = outliving;
    const wine::result ran = wine::run_harnessed(app.exe, {}, how);
    ASSERT_EQ(ran.status, std::optional<uint32_t>(5)) << ran.out << ran.err;
    const std::string outlived = id_in(started);
    ASSERT_FALSE(outlived.empty()) << "the started process never ran";
    // The launcher has exited: only now may the process go on.
    write_file(go, "");
    EXPECT_EQ(id_in(lived), outlived) << "the process that the application started was ended with the launcher";
    EXPECT_TRUE(fs::is_empty(app.temp)) << "left: " << list_dir(app.temp).size();
}

INSTANTIATE_TEST_SUITE_P(kinds, job,
                         ::testing::Values(kind_case{"program_per_run", true, ""},
                                           kind_case{"program_cache", true, "--cache"},
                                           kind_case{"library_per_run", false, ""}),
                         label_name());

}  // namespace

// The whole run under Wine: the child's 32-bit status, the arguments and
// hand-off variables that reach run_code, the clean-up, and the failures of
// the library entry and the role decision.
#include <gtest/gtest.h>

#include <unistd.h>  // getpid

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "tests/support/files.h"
#include "tests/support/label_name.h"
#include "tests/wine/app_support.h"
#include "tests/wine/wine_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tovras_test;

struct app_run {
    wine::result ran;
    wine::app_report report;
    fs::path temp;
};

// `how` is taken by value, so a test can pass variables or a command line of its own and keep its
// copy unchanged; TMP and TEST_APP are set last and replace whatever it held for them. TMP lies
// beside the launcher, so a test that has its launcher in its own folder can check the clean-up
// there without seeing other runs.
app_run run_app(const fs::path& launcher, const std::string& commands, const std::vector<std::string>& arguments = {},
                wine::options how = {}) {
    app_run run;
    run.temp = launcher.parent_path() / "tmp";
    fs::create_directories(run.temp);
    how.env["TMP"] = wine::windows_path(run.temp);
    how.env["TEST_APP"] = commands;
    run.ran = wine::run_harnessed(launcher, arguments, how);
    run.report = wine::parse_report(run.ran.out);
    return run;
}

// Each test in a folder of its own: ctest runs them in parallel processes.
class whole_run : public ::testing::Test {
protected:
    void SetUp() override {
        dir = wine::test_dir();
        app = wine::make_app(dir, wine::fixture("tovras-test-app.dll"), {{"data\\greeting.txt", "hello"}});
    }
    fs::path dir;
    fs::path app;
};

struct status_case {
    const char* label;
    std::string commands;
    uint32_t status;
};

// GoogleTest prints the parameter of a failing case with this; without it the struct would appear
// as raw bytes.
std::ostream& operator<<(std::ostream& out, const status_case& c) { return out << c.commands; }

// The fixture already derives from Test, so only the parameter interface is added: TestWithParam
// would bring in a second Test base.
class whole_run_status : public whole_run, public ::testing::WithParamInterface<status_case> {};

TEST_P(whole_run_status, the_first_instance_ends_with_the_childs_32_bit_status) {
    const status_case& c = GetParam();
    app_run run = run_app(app, c.commands);
    // The status is optional, and reading it when the harness reported none would be undefined, so
    // the test stops here and shows the error output instead.
    ASSERT_TRUE(run.ran.status.has_value()) << c.commands << run.ran.err;
    EXPECT_EQ(*run.ran.status, c.status) << c.commands;
    EXPECT_EQ(run.ran.out, "") << c.commands;
    // A fault gets one line of Wine's own; the launcher adds nothing.
    if (c.commands == "crash") {
        EXPECT_EQ(run.ran.err.rfind("wine: Unhandled page fault", 0), 0u) << run.ran.err;
    } else {
        EXPECT_EQ(run.ran.err, "") << c.commands;
    }
}

// The values tell a full status from a cut or converted one: 300 kept to 8 bits would arrive as
// 44, and the last two have the top bit set, so they are negative when read as signed 32-bit
// numbers.
INSTANTIATE_TEST_SUITE_P(cases, whole_run_status,
                         ::testing::Values(status_case{"zero", "status=0", 0}, status_case{"small", "status=3", 3},
                                           status_case{"beyond_8_bits", "status=300", 300},
                                           status_case{"top_bit_set", "status=0x80000005", 0x80000005u},
                                           status_case{"access_violation", "crash", 0xC0000005u}),
                         label_name());

TEST_F(whole_run, every_argument_reaches_run_code_exactly) {
    const std::vector<std::string> arguments = {
        "abc", "a\\b\\", "a b", "a b\\", "a\"b", "a\\\"b", "a\\\\b c", "", "tab\there", "last"};
    app_run run = run_app(app, "report", arguments);
    ASSERT_TRUE(run.ran.status.has_value()) << run.ran.err;
    EXPECT_EQ(*run.ran.status, 0u);
    // One more than was passed, for argument 0. The loop indexes by this count, so a wrong size
    // has to end the test first.
    ASSERT_EQ(run.report.argv.size(), arguments.size() + 1) << run.ran.out;
    for (size_t i = 0; i < arguments.size(); ++i) EXPECT_EQ(run.report.argv[i + 1], arguments[i]) << i;
    // Argument 0 is the launcher's own path, as the system reports it.
    EXPECT_EQ(run.report.argv[0], run.report.exe);
    EXPECT_EQ(run.report.exe, wine::windows_path(app));
}

TEST_F(whole_run, started_by_a_bare_name_argument_0_is_the_full_path_and_the_name_travels_apart) {
    wine::options how;
    // The command line is given whole, so `arguments` stays empty. CreateProcessW adds ".exe" to a
    // name without an extension.
    how.cmdline = "app x";
    how.host_cwd = dir.string();  // CreateProcessW finds "app" in the parent's current directory
    app_run run = run_app(app, "report", {}, how);
    ASSERT_TRUE(run.ran.status.has_value()) << run.ran.err;
    EXPECT_EQ(run.report.env["TOVRAS_ORIGINAL_ARGV0"], "app");
    ASSERT_EQ(run.report.argv.size(), 2u) << run.ran.out;
    EXPECT_EQ(run.report.argv[0], wine::windows_path(app));
    EXPECT_EQ(run.report.argv[1], "x");
}

TEST_F(whole_run, the_nested_instance_runs_in_the_unpacked_directory_which_is_gone_afterwards) {
    app_run run = run_app(app, "report;list");
    ASSERT_TRUE(run.ran.status.has_value()) << run.ran.err;
    // The expected directory is rebuilt from the two variables that the child reports: parent 12
    // and start 345 would give onefile_12_345 below TMP. The module path then ties the variables,
    // the directory's name and the place the library was loaded from to each other.
    std::string target = wine::windows_path(run.temp) + "\\onefile_" + run.report.env["TOVRAS_ONEFILE_PARENT"] + "_" +
                         run.report.env["TOVRAS_ONEFILE_START"];
    EXPECT_EQ(run.report.module, target + "\\main.dll");
    // The application made this listing while it ran, so it shows the file unpacked; the check of
    // the empty folder below comes after the run and shows it removed.
    EXPECT_EQ(wine::parse_listing(run.ran.out)["data\\greeting.txt"], wine::listing_entry("hello"));
    EXPECT_TRUE(fs::is_empty(run.temp));
}

TEST(whole_run_paths, the_directory_variable_is_the_short_form_of_the_launchers_directory) {
    // Spaces and more than eight characters do not fit the 8.3 form, so the short name has to
    // differ from the long one.
    fs::path dir = wine::test_dir() / "A Long Folder Name";
    fs::create_directories(dir);
    fs::path launcher = wine::make_app(dir, wine::fixture("tovras-test-app.dll"), {});
    app_run run = run_app(launcher, "report");
    ASSERT_TRUE(run.ran.status.has_value()) << run.ran.err;
    // The same Wine is asked for the short name, since the hash in it cannot be written down here
    // beforehand.
    std::string expected = wine::run(wine::harness(), {"short", wine::windows_path(dir)}).out;
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
    // An empty answer would pass the inequality below and would also match a variable that was
    // never set.
    ASSERT_FALSE(expected.empty());
    EXPECT_NE(expected, wine::windows_path(dir));  // Wine gives the folder a hashed short name
    EXPECT_EQ(run.report.env["TOVRAS_ONEFILE_DIRECTORY"], expected);
    // The child's application name and argument 0 keep the long form.
    EXPECT_EQ(run.report.argv[0], wine::windows_path(launcher));
}

// The prefix's own temporary folder, C:\users\NAME\Temp, on the host; its name is NAME.
fs::path prefix_temp() {
    const char* prefix = std::getenv("WINEPREFIX");
    const fs::path users = fs::path(prefix && *prefix ? prefix : TOVRAS_WINE_PREFIX) / "drive_c" / "users";
    for (const fs::directory_entry& entry : fs::directory_iterator(users))
        if (entry.path().filename() != "Public" && fs::is_directory(entry.path() / "Temp")) return entry.path() / "Temp";
    return {};
}

// Wine's GetTempPathW fails from 259 units of TMP on; the run takes TMP's
// short form instead, unpacks below it and leaves nothing there.
TEST(whole_run_paths, a_tmp_of_287_units_runs_the_application_below_its_short_form) {
    const fs::path temp = prefix_temp();
    ASSERT_FALSE(temp.empty());
    const std::string temp_windows = "C:\\users\\" + temp.parent_path().filename().string() + "\\Temp";
    const std::string pid = std::to_string(getpid());
    const std::string top = "tovras long temporary folder " + std::string(10 - pid.size(), '0') + pid;
    // The prefix is shared: what the test makes there goes, whatever the outcome.
    struct removed_at_end {
        fs::path path;
        ~removed_at_end() { fs::remove_all(path); }
    } made{temp / top};
    std::string deep = temp_windows + "\\" + top;
    fs::path deep_host = temp / top;
    for (int i = 0; deep.size() < 287; ++i) {
        std::string name = "a folder with a long name " + std::to_string(i) + " ";
        name.resize(std::min<size_t>(60, 287 - deep.size() - 1), 'x');
        deep += "\\" + name;
        deep_host /= name;
    }
    ASSERT_EQ(deep.size(), 287u);
    fs::create_directories(deep_host);
    std::string short_form = wine::run(wine::harness(), {"short", deep}).out;
    while (!short_form.empty() && (short_form.back() == '\n' || short_form.back() == '\r')) short_form.pop_back();
    ASSERT_FALSE(short_form.empty());
    ASSERT_LT(short_form.size(), 200u) << short_form;

    fs::path dir = wine::test_dir();
    fs::path launcher = wine::make_app(dir, wine::fixture("tovras-test-app.dll"), {{"data\\greeting.txt", "hello"}});
    wine::options how;
    how.env = {{"TMP", deep}, {"TEST_APP", "report;list;status=4"}};
    wine::result ran = wine::run_harnessed(launcher, {}, how);
    ASSERT_TRUE(ran.status.has_value()) << ran.err;
    EXPECT_EQ(*ran.status, 4u) << ran.out << ran.err;
    EXPECT_EQ(ran.err, "");
    wine::app_report report = wine::parse_report(ran.out);
    EXPECT_EQ(report.module, short_form + "\\onefile_" + report.env["TOVRAS_ONEFILE_PARENT"] + "_" +
                                 report.env["TOVRAS_ONEFILE_START"] + "\\main.dll");
    EXPECT_EQ(wine::parse_listing(ran.out)["data\\greeting.txt"], wine::listing_entry("hello"));
    EXPECT_TRUE(fs::is_empty(deep_host));
}

TEST(whole_run_cleanup, a_file_held_open_elsewhere_leaves_the_rest_after_21_requests) {
    fs::path dir = wine::test_dir();
    fs::path launcher = wine::make_app(dir, wine::fixture("tovras-test-app.dll"), {{"held.txt", "held"}});
    auto began = std::chrono::steady_clock::now();
    // The application reports first, because the test needs the module path to find the directory
    // that stays behind.
    app_run run = run_app(launcher, "report;hold=held.txt;status=7");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_TRUE(run.ran.status.has_value()) << run.ran.err;
    // A clean-up that cannot finish does not change the status: the application's own 7 still
    // comes through.
    EXPECT_EQ(*run.ran.status, 7u) << run.ran.out;
    EXPECT_EQ(run.ran.out.find("hold:"), std::string::npos) << run.ran.out;  // the holder had the file
    // 21 requests have 20 pauses between them, so 20 times 100 ms gives 2 seconds. It is a lower
    // bound only, as the measured time includes unpacking and starting the processes.
    EXPECT_GE(seconds, 2.0);  // 20 pauses of 100 ms
    fs::path target = wine::host_path(run.report.module).parent_path();
    EXPECT_TRUE(fs::exists(target / "held.txt"));
    // The release file goes beside the held file, in the directory that outlived the run. Without
    // it the holder would stay on after the test.
    write_file(target / "held.txt.release", "");  // the holder lets go and ends
}

TEST(library_entry, a_main_library_without_run_code_is_the_entry_point_failure) {
    fs::path dir = wine::test_dir();
    fs::path launcher = wine::make_app(dir, wine::fixture("tovras-test-no-entry.dll"), {});
    // No commands are given, as the library has no run_code that could carry them out.
    app_run run = run_app(launcher, "");
    ASSERT_TRUE(run.ran.status.has_value()) << run.ran.err;
    EXPECT_EQ(*run.ran.status, 2u);
    // The message is expected on standard output, with standard error empty, and the unpack
    // directory must be gone after this failure as well.
    EXPECT_EQ(run.ran.out, "Error, DLL entry point not found.\r\n");
    EXPECT_EQ(run.ran.err, "");
    EXPECT_TRUE(fs::is_empty(run.temp));
}

TEST(library_entry, a_library_finds_the_libraries_it_needs_beside_it) {
    fs::path dir = wine::test_dir();
    // The second library is packed as a data file and so is unpacked next to the main library. The
    // status and the printed 42 show that the main library was loaded with it and ran.
    fs::path launcher = wine::make_app(dir, wine::fixture("tovras-test-dep-main.dll"),
                                       {{"tovras-test-dep-lib.dll", read_file(wine::fixture("tovras-test-dep-lib.dll"))}});
    app_run run = run_app(launcher, "");
    ASSERT_TRUE(run.ran.status.has_value()) << run.ran.err;
    EXPECT_EQ(*run.ran.status, 42u) << run.ran.out << run.ran.err;
    EXPECT_EQ(run.ran.out, "dep=42\n");
}

// A first instance kept alive in the background; its id is what its child reports as the parent.
struct live_instance {
    // Whoever starts the instance has to pass this to wine::finish at the end, which waits for the
    // sleeper.
    wine::started run;
    std::string pid;
};

live_instance start_sleeping(const fs::path& launcher, int milliseconds) {
    // A folder apart from the "tmp" of run_app: the sleeper's unpack directory is still there
    // during the tested run and would spoil the check that the run left its own folder empty.
    fs::path temp = launcher.parent_path() / "tmp-sleeper";
    fs::create_directories(temp);
    wine::options how;
    how.env = {{"TMP", wine::windows_path(temp)}, {"TEST_APP", "report;sleep=" + std::to_string(milliseconds)}};
    live_instance live{wine::start_harnessed(launcher, {}, how), ""};
    // The report shows that the child is up, so its first instance has unpacked and is waiting for
    // it when the caller goes on.
    std::string out = wine::wait_for_output(live.run, "pid=");
    live.pid = wine::parse_report(out).env["TOVRAS_ONEFILE_PARENT"];
    return live;
}

TEST(roles, a_parent_variable_naming_a_first_instance_that_did_not_start_it_makes_a_first_instance) {
    fs::path dir = wine::test_dir();
    fs::path launcher = wine::make_app(dir, wine::fixture("tovras-test-app.dll"), {});
    // The sleep has to outlast the whole run below. If the first instance ended sooner, the
    // variable would name a dead process and the test would exercise another case.
    live_instance first = start_sleeping(launcher, 8000);
    ASSERT_FALSE(first.pid.empty());
    // Same executable, a live first instance, but this process was started by
    // the harness: a stale variable, or a copy that the application starts.
    wine::options how;
    // The start value has the 18 digits of a real one, so its length does not give it away, and it
    // is easy to recognise if it is passed on unchanged.
    how.env = {{"TOVRAS_ONEFILE_PARENT", first.pid}, {"TOVRAS_ONEFILE_START", "111111111111111111"}};
    app_run run = run_app(launcher, "report;status=6", {}, how);
    ASSERT_TRUE(run.ran.status.has_value()) << run.ran.err;
    EXPECT_EQ(*run.ran.status, 6u) << run.ran.out << run.ran.err;
    // A process that took itself for the nested instance would report the id and start it was
    // given. Other values show that it became a first instance and started a child of its own.
    EXPECT_NE(run.report.env["TOVRAS_ONEFILE_PARENT"], first.pid);
    EXPECT_NE(run.report.env["TOVRAS_ONEFILE_START"], "111111111111111111");
    EXPECT_TRUE(fs::is_empty(run.temp));  // its own directory, removed at its end
    wine::finish(first.run);
}

TEST(roles, a_parent_variable_naming_another_executable_makes_a_first_instance) {
    fs::path dir = wine::test_dir();
    // Both launchers are made from the same library with no further files and lie in different
    // folders, so the variable names a live first instance of another executable path.
    fs::path other = wine::make_app(dir / "other", wine::fixture("tovras-test-app.dll"), {});
    fs::path launcher = wine::make_app(dir / "mine", wine::fixture("tovras-test-app.dll"), {});
    live_instance stranger = start_sleeping(other, 8000);
    ASSERT_FALSE(stranger.pid.empty());
    wine::options how;
    how.env = {{"TOVRAS_ONEFILE_PARENT", stranger.pid}, {"TOVRAS_ONEFILE_START", "111111111111111111"}};
    app_run run = run_app(launcher, "report;status=5", {}, how);
    ASSERT_TRUE(run.ran.status.has_value()) << run.ran.err;
    EXPECT_EQ(*run.ran.status, 5u) << run.ran.out << run.ran.err;
    // It claimed the variable for itself and took a start time of its own.
    EXPECT_NE(run.report.env["TOVRAS_ONEFILE_PARENT"], stranger.pid);
    EXPECT_NE(run.report.env["TOVRAS_ONEFILE_START"], "111111111111111111");
    // The length shows that a start time was really generated, since an empty or missing value
    // would also pass the inequality above.
    EXPECT_EQ(run.report.env["TOVRAS_ONEFILE_START"].size(), 18u);
    wine::finish(stranger.run);
}

}  // namespace

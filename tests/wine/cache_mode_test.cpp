// The cache mode under Wine, on the real executable: each test packs the
// tests' application with --cache and runs it with a fresh TMP and a fresh
// TOVRAS_ONEFILE_CACHE (one test uses the default location). What Wine
// cannot show is driven on the fake world: every process here is elevated
// and at high integrity, yet the system keeps no mandatory label, so a
// raised token uses the cache; Wine renames folders whose files are open,
// so the lock file, not a refused rename, tells a version in use.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/host_program.h"
#include "tests/wine/app_support.h"
#include "tests/wine/wine_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tovras_test;

// Packs a small application in cache mode, runs it under Wine and judges each run by its exit
// status, its printed report and the files left on disk. make_cached_app prepares the folders, the
// executable and the content key; how_for turns them into a run's environment, and run_app waits
// for the result. Tests that need overlapping processes use the start and finish calls instead and
// coordinate through marker files. The key names the version folder, its index and its lock, so it
// has to be read again after each new build.
struct cached_app {
    fs::path dir;
    fs::path exe;
    fs::path temp;
    fs::path cache;  // TOVRAS_ONEFILE_CACHE
    std::string key;
    // The folder is named after app.exe; a build packed under another file name needs --cache-name
    // app for this path to hold.
    fs::path app_folder() const { return cache / "app"; }
    fs::path version() const { return app_folder() / key; }
};

// The application folder: the tests' library and a few files, `extra`
// making a build of other content.
fs::path app_source(const fs::path& dir, const std::string& extra = "") {
    const fs::path source = dir / "source";
    fs::create_directories(source / "data" / "deep");
    // Tests call this twice on one directory to make a second build, so the library may already be
    // there.
    fs::copy_file(wine::fixture("tovras-test-app.dll"), source / "main.dll", fs::copy_options::overwrite_existing);
    write_file(source / "data" / "a.txt", "a");
    // Only this file depends on extra; the paths stay the same between builds while the content,
    // and with it the key, changes.
    write_file(source / "data" / "deep" / "b.bin", "bytes of b" + extra);
    write_file(source / "c.txt", "c");
    return source;
}

cached_app make_cached_app(const std::string& extra = "", const std::string& options = "--console") {
    cached_app app;
    app.dir = wine::test_dir();
    app.exe = wine::pack_folder(app_source(app.dir, extra), app.dir / "app.exe", "--cache " + options);
    app.temp = app.dir / "tmp";
    app.cache = app.dir / "cache";
    fs::create_directories(app.temp);
    app.key = wine::content_key(app.exe);
    return app;
}

wine::options how_for(const cached_app& app, const std::string& test_app) {
    wine::options how;
    // TEST_APP carries the commands for the test library, separated by semicolons, as in
    // "report;status=9".
    how.env = {{"TMP", wine::windows_path(app.temp)},
               {"TOVRAS_ONEFILE_CACHE", wine::windows_path(app.cache)},
               {"TEST_APP", test_app}};
    return how;
}

wine::result run_app(const cached_app& app, const std::string& test_app, const std::vector<std::string>& args = {}) {
    return wine::run_harnessed(app.exe, args, how_for(app, test_app));
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    // A folder that does not exist yet gives an empty list, which lets a test poll for an install
    // that has not begun.
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, and the callers compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// The application folder holds the version, its index and its lock alone.
void expect_one_version(const cached_app& app) {
    // The expected list is already in sorted order: the bare key, then ".index", then ".lock". A
    // leftover staging folder or any file of another version makes the comparison fail.
    EXPECT_EQ(names_in(app.app_folder()),
              (std::vector<std::string>{app.key, app.key + ".index", app.key + ".lock"}));
    EXPECT_TRUE(names_in(app.temp).empty()) << "nothing unpacked per run";
}

std::map<std::string, fs::file_time_type> file_times(const fs::path& folder) {
    std::map<std::string, fs::file_time_type> times;
    // Path and time are compared together, so an added, removed or rewritten file makes two of
    // these maps differ.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) times[entry.path().string()] = entry.last_write_time();
    return times;
}

TEST(cache_mode, a_first_run_installs_and_a_later_run_unpacks_nothing) {
    const cached_app app = make_cached_app();
    // A status with its top bit set shows that all 32 bits reach the caller.
    const wine::result first = run_app(app, "report;status=0x80000001", {"one"});
    ASSERT_TRUE(first.status.has_value()) << first.err;
    EXPECT_EQ(*first.status, 0x80000001u) << first.out;
    expect_one_version(app);
    const auto installed = file_times(app.version());
    // The four files that app_source lays out: main.dll, c.txt, data/a.txt and data/deep/b.bin.
    EXPECT_EQ(installed.size(), 4u);

    // A space, an empty argument and quotes are the cases that a wrongly quoted command line would
    // split, drop or alter.
    const wine::result second = run_app(app, "report;status=0xC0000123", {"a b", "", "\"q\""});
    ASSERT_TRUE(second.status.has_value()) << second.err;
    EXPECT_EQ(*second.status, 0xC0000123u);
    wine::app_report report = wine::parse_report(second.out);
    EXPECT_EQ(report.argv, (std::vector<std::string>{wine::windows_path(app.exe), "a b", "", "\"q\""}));
    EXPECT_EQ(wine::host_path(report.module), app.version() / "main.dll");
    // One process: the application runs in the one the user started.
    const size_t pid_at = second.out.find("\npid=") + 5;
    // The offset of 5 skips the newline and "pid=", and the number runs to the end of its line.
    // Equality means that the process named as parent is the reporting process itself.
    EXPECT_EQ(report.env["TOVRAS_ONEFILE_PARENT"], second.out.substr(pid_at, second.out.find('\n', pid_at) - pid_at));
    EXPECT_EQ(file_times(app.version()), installed) << "no file of the version is written again";
    expect_one_version(app);
}

// What may happen to a version between two runs; the next run repairs it.
struct damage_case {
    const char* label;
    // A plain function pointer is enough, since the lambdas below capture nothing; each gets the
    // version folder and the path of its index.
    void (*damage)(const fs::path& version, const fs::path& index);
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of the raw bytes
// of the struct.
void PrintTo(const damage_case& c, std::ostream* os) { *os << c.label; }

class cache_damage : public ::testing::TestWithParam<damage_case> {};

TEST_P(cache_damage, is_repaired_by_the_next_run_which_then_succeeds) {
    const cached_app app = make_cached_app();
    // The version has to be installed first, or there would be nothing to damage.
    ASSERT_EQ(run_app(app, "status=1").status, std::optional<uint32_t>(1));
    GetParam().damage(app.version(), app.app_folder() / (app.key + ".index"));
    const wine::result next = run_app(app, "list;status=2");
    ASSERT_TRUE(next.status.has_value()) << next.err;
    EXPECT_EQ(*next.status, 2u);
    const auto listing = wine::parse_listing(next.out);
    // Size and hash are both compared: a b.bin still cut to 3 bytes would list 3, not 10. A file
    // missing from the listing makes at() throw, which also fails the test.
    EXPECT_EQ(listing.at("data\\deep\\b.bin"), wine::listing_entry("bytes of b"));
    EXPECT_EQ(listing.at("c.txt"), wine::listing_entry("c"));
    expect_one_version(app);
}

INSTANTIATE_TEST_SUITE_P(
    cases, cache_damage,
    ::testing::Values(
        damage_case{"a_file_deleted", [](const fs::path& v, const fs::path&) { fs::remove(v / "c.txt"); }},
        damage_case{"a_file_truncated",
                    [](const fs::path& v, const fs::path&) { fs::resize_file(v / "data" / "deep" / "b.bin", 3); }},
        damage_case{"all_files_deleted_the_folders_kept",
                    [](const fs::path& v, const fs::path&) {
                        for (const char* name : {"main.dll", "c.txt", "data/a.txt", "data/deep/b.bin"}) fs::remove(v / name);
                    }},
        damage_case{"the_index_removed", [](const fs::path&, const fs::path& index) { fs::remove(index); }}));

TEST(cache_mode, a_new_build_of_the_same_name_gets_a_new_key_and_removes_the_old_unused_one) {
    const cached_app old_build = make_cached_app();
    ASSERT_EQ(run_app(old_build, "status=3").status, std::optional<uint32_t>(3));
    // Unused for 8 days, as its lock's time tells.
    const fs::path old_lock = old_build.app_folder() / (old_build.key + ".lock");
    fs::last_write_time(old_lock, fs::last_write_time(old_lock) - std::chrono::hours(24 * 8));

    cached_app new_build = old_build;
    new_build.exe = wine::pack_folder(app_source(old_build.dir, " changed"), old_build.dir / "app.exe", "--cache --console");
    new_build.key = wine::content_key(new_build.exe);
    ASSERT_NE(new_build.key, old_build.key);
    ASSERT_EQ(run_app(new_build, "status=4").status, std::optional<uint32_t>(4));
    expect_one_version(new_build);
}

TEST(cache_mode, a_version_held_by_a_running_instance_stays_when_another_version_installs) {
    const cached_app old_build = make_cached_app();
    ASSERT_EQ(run_app(old_build, "status=0").status, std::optional<uint32_t>(0));
    const fs::path old_lock = old_build.app_folder() / (old_build.key + ".lock");
    const fs::path go = old_build.dir / "go";
    const fs::path ready = old_build.dir / "ready";
    wine::started running = wine::start_harnessed(
        old_build.exe, {}, how_for(old_build, "mark=" + wine::windows_path(ready) + ";wait=" + wine::windows_path(go)));
    for (int i = 0; i < 6000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(ready));
    fs::last_write_time(old_lock, fs::last_write_time(old_lock) - std::chrono::hours(24 * 8));

    cached_app new_build = old_build;
    new_build.exe = wine::pack_folder(app_source(old_build.dir, " changed"), old_build.dir / "new.exe", "--cache --console --cache-name app");
    new_build.key = wine::content_key(new_build.exe);
    EXPECT_EQ(run_app(new_build, "status=0").status, std::optional<uint32_t>(0));
    EXPECT_TRUE(fs::exists(old_build.version() / "main.dll")) << "held by a run";
    write_file(go, "");
    const wine::result ended = wine::finish(running);
    EXPECT_EQ(ended.status, std::optional<uint32_t>(0)) << ended.err;
}

TEST(cache_mode, eight_simultaneous_first_runs_all_succeed_and_leave_one_version) {
    const cached_app app = make_cached_app();
    std::vector<wine::started> runs;
    // All eight are started before any is waited for, and the statuses 10 to 17 differ, so each
    // result is matched to its own run.
    for (int i = 0; i < 8; ++i) runs.push_back(wine::start_harnessed(app.exe, {}, how_for(app, "list;status=" + std::to_string(10 + i))));
    for (int i = 0; i < 8; ++i) {
        const wine::result ran = wine::finish(runs[i]);
        ASSERT_TRUE(ran.status.has_value()) << ran.err;
        EXPECT_EQ(*ran.status, static_cast<uint32_t>(10 + i)) << ran.out << ran.err;
        EXPECT_EQ(wine::parse_listing(ran.out).at("c.txt"), wine::listing_entry("c"));
    }
    expect_one_version(app);
}

// The install is held at its end by the test's own hold of the install's
// mutex, so that the kill surely meets it in the middle. The content is
// this test's alone: the mutex is the version's, whatever the cache.
TEST(cache_mode, a_first_run_killed_during_its_install_leaves_no_version_and_the_next_run_succeeds) {
    const cached_app app = make_cached_app(" killed");
    const fs::path release = app.dir / "release";
    // The argument joins the mutex name, which contains the key, and the release file's path with
    // a "|".
    wine::started holder = wine::start("rundll32.exe", {wine::windows_path(wine::fixture("tovras-test-app.dll")) + ",hold_mutex",
                                                       "Local\\tovras-onefile-" + app.key + "|" + wine::windows_path(release)});
    fs::path held = release;
    // Appends to the file name itself, giving "release.held"; the / operator would make a path
    // below it.
    held += ".held";
    for (int i = 0; i < 6000 && !fs::exists(held); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The first run may start only once the mutex is held, or it could finish its install before
    // the kill.
    ASSERT_TRUE(fs::exists(held));

    wine::started first = wine::start_harnessed(app.exe, {}, how_for(app, "status=0"));
    // Its staging folder's name carries its process id.
    std::string staging;
    for (int i = 0; i < 6000 && staging.empty(); ++i) {
        for (const std::string& name : names_in(app.app_folder()))
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) staging = name;
        if (staging.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(staging.empty());
    // The process id follows the 32-character key and one separator, so it starts at 33 and ends
    // before the next dot: a key followed by ".123.tmp" gives "123".
    const size_t pid_at = app.key.size() + 1;
    const std::string pid = staging.substr(pid_at, staging.find('.', pid_at) - pid_at);
    const wine::result killed = wine::run(wine::harness(), {"kill", pid});
    EXPECT_EQ(killed.wine_status, 0) << killed.err;
    // The killed run is waited for before the mutex is released; in the other order it could still
    // complete the install.
    wine::finish(first);
    write_file(release, "");
    wine::finish(holder);
    EXPECT_FALSE(fs::exists(app.version())) << "no version that is not whole";

    const wine::result next = run_app(app, "status=6");
    EXPECT_EQ(next.status, std::optional<uint32_t>(6)) << next.err;
    EXPECT_TRUE(fs::exists(app.version() / "main.dll"));
}

TEST(cache_mode, a_copy_that_the_application_starts_is_a_run_of_its_own) {
    const cached_app app = make_cached_app();
    wine::options how = how_for(app, "relaunch;status=7");
    // These are the commands of the started copy. The outer run does not report, so the module
    // line checked below comes from the copy, and the statuses 7 and 8 tell the two apart.
    how.env["TEST_APP_RELAUNCH"] = "report;status=8";
    const wine::result ran = wine::run_harnessed(app.exe, {}, how);
    ASSERT_TRUE(ran.status.has_value()) << ran.err;
    EXPECT_EQ(*ran.status, 7u) << ran.out;
    EXPECT_NE(ran.out.find("relaunched: 8\n"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("module=" + wine::windows_path(app.version() / "main.dll")), std::string::npos) << ran.out;
    expect_one_version(app);
}

TEST(cache_mode, the_default_location_is_the_local_application_data_folder) {
    cached_app app;
    app.dir = wine::test_dir();
    const std::string name = "tovras-test-" + std::to_string(::getpid()) + "-" + app.dir.filename().string();
    app.exe = wine::pack_folder(app_source(app.dir), app.dir / "app.exe", "--cache --console --cache-name " + name);
    app.key = wine::content_key(app.exe);
    wine::options how;
    how.env = {{"TEST_APP", "report;status=9"}};
    how.unset = {"TOVRAS_ONEFILE_CACHE"};
    const wine::result ran = wine::run_harnessed(app.exe, {}, how);
    ASSERT_EQ(ran.status, std::optional<uint32_t>(9)) << ran.err;
    const wine::app_report report = wine::parse_report(ran.out);
    const std::string expected_tail = "\\AppData\\Local\\tovras\\" + name + "\\" + app.key + "\\main.dll";
    ASSERT_GT(report.module.size(), expected_tail.size());
    EXPECT_EQ(report.module.substr(report.module.size() - expected_tail.size()), expected_tail) << report.module;
    // The prefix's drive C holds it; the test removes what it made.
    ASSERT_EQ(report.module.rfind("C:\\", 0), 0u) << report.module;
    const char* prefix = std::getenv("WINEPREFIX");
    fs::path folder = fs::path(prefix && *prefix ? prefix : TOVRAS_WINE_PREFIX) / "drive_c";
    folder += wine::host_path(report.module.substr(2));
    EXPECT_TRUE(fs::exists(folder)) << folder;
    fs::remove_all(folder.parent_path().parent_path());
}

// A base that cannot be used: the run is a per-run run, whose directory goes.
TEST(cache_mode, a_cache_base_that_is_a_file_or_below_one_falls_back_to_the_per_run_mode) {
    for (const char* base : {"file", "file\\below"}) {
        cached_app app = make_cached_app();
        write_file(app.dir / "file", "not a folder");
        wine::options how = how_for(app, "report;status=11");
        how.env["TOVRAS_ONEFILE_CACHE"] = wine::windows_path(app.dir) + "\\" + base;
        const wine::result ran = wine::run_harnessed(app.exe, {}, how);
        ASSERT_EQ(ran.status, std::optional<uint32_t>(11)) << base << ran.err;
        const wine::app_report report = wine::parse_report(ran.out);
        EXPECT_NE(report.module.find("onefile_"), std::string::npos) << report.module;
        // The nested instance took the per-run mode, and kept its hand-off to itself.
        EXPECT_EQ(report.env.count("TOVRAS_ONEFILE_PER_RUN"), 0u);
        EXPECT_TRUE(names_in(app.temp).empty()) << "the per-run directory is removed";
        EXPECT_EQ(read_file(app.dir / "file"), "not a folder");
    }
}

}  // namespace

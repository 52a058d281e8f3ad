// The reaping of killed runs' directories under Wine: a first instance ended
// from outside leaves its unpack directory, and a later run removes it once
// nothing of that run is alive; the directory of a run that lives on, and
// every entry of TEMP that is not an unpack directory of the launcher's
// shape (or that others may write to, or that is a link), stays.
//
// The harness ends and suspends processes itself (`kill`, `suspend`) and
// tells when one has ended (`wait`), so nothing here waits for a guessed
// time. Wine cannot show what the fake world shows of the rules: it reports
// no creation time of its own for a directory (the last change of its
// entries stands in), allows renaming a folder whose files are open, and
// ignores a new creation time. A folder's owner and DACL come from its Unix
// mode: user and SYSTEM full, Everyone read and execute for 0755 or more for
// 0777, and the launcher's own directories have user and SYSTEM alone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/files.h"
#include "tests/wine/app_support.h"
#include "tests/wine/wine_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tovras_test;

// Ids that Wine never gives a process: the runs that named them are over.
const std::string no_process_a = "4294967292";
const std::string no_process_b = "4294967288";
const std::string no_process_c = "4294967284";
const std::string no_process_d = "4294967280";

struct app_under_test {
    fs::path dir;
    fs::path launcher;
    fs::path temp;
};

app_under_test make_app_under_test() {
    app_under_test app;
    app.dir = wine::test_dir();
    app.launcher = wine::make_app(app.dir, wine::fixture("tovras-test-app.dll"),
                                  {{"data\\a.txt", "a"}, {"b.txt", "b"}});
    app.temp = app.dir / "tmp";
    fs::create_directories(app.temp);
    return app;
}

// A run of the packed application that has reported itself and waits for
// its go file.
struct waiting_run {
    wine::started run;
    std::string first_id;  // the first instance's process id
    std::string child_id;  // the nested instance's, which runs the application
    fs::path directory;    // its unpack directory
    fs::path go;
};

waiting_run start_waiting(const app_under_test& app, const std::string& go_name) {
    waiting_run waiting;
    waiting.go = app.dir / go_name;
    wine::options how;
    how.env = {{"TMP", wine::windows_path(app.temp)}, {"TEST_APP", "report;wait=" + wine::windows_path(waiting.go)}};
    waiting.run = wine::start_harnessed(app.launcher, {}, how);
    // The line is written whole: once it has begun, its number is there.
    std::string out = wine::wait_for_output(waiting.run, "\npid=");
    size_t at = out.find("\npid=") + 5;
    waiting.child_id = out.substr(at, out.find('\n', at) - at);
    wine::app_report report = wine::parse_report(out);
    waiting.first_id = report.env["TOVRAS_ONEFILE_PARENT"];
    waiting.directory = wine::host_path(report.module).parent_path();
    return waiting;
}

// Runs the harness in `mode` for the process `id`; answers its result.
wine::result harness_on(const std::string& mode, const std::string& id) {
    return wine::run(wine::harness(), {mode, id});
}

// Lets the waiting application go and returns once its process has ended.
void let_child_end(waiting_run& waiting) {
    wine::started watcher = wine::start(wine::harness(), {"wait", waiting.child_id});
    wine::wait_for_output(watcher, "waiting");  // it holds the process: its end cannot be missed
    write_file(waiting.go, "");
    wine::result watched = wine::finish(watcher);
    EXPECT_EQ(watched.wine_status, 0) << watched.err;
}

// One more run of the application, to its end; answers its status.
uint32_t run_once(const app_under_test& app, uint32_t status) {
    wine::options how;
    how.env = {{"TMP", wine::windows_path(app.temp)}, {"TEST_APP", "status=" + std::to_string(status)}};
    wine::result ran = wine::run_harnessed(app.launcher, {}, how);
    EXPECT_TRUE(ran.status.has_value()) << ran.err;
    return ran.status.value_or(0xFFFFFFFF);
}

// Runs the application while its killed run's directory is still there, at
// most three times: Wine gives a freed process id to the next process at
// once, and where a process of another test has the killed run's id and a
// child of its own, that run counts as alive for a run, so a later one
// takes the directory. Each run is an attempt of its own, never a wait.
void run_until_reaped(const app_under_test& app, uint32_t status) {
    for (int run = 0; run < 3 && !fs::is_empty(app.temp); ++run) EXPECT_EQ(run_once(app, status), status);
}

void expect_unpacked_tree(const fs::path& directory) {
    EXPECT_EQ(files_below(directory), (std::vector<std::string>{"b.txt", "data/a.txt", "main.dll"})) << directory;
}

// The first instance is held still, its child ends, then the first instance
// is terminated: it never came to its own clean-up.
TEST(reaper, the_directory_of_a_first_instance_terminated_after_its_child_ended_goes_with_a_later_run) {
    app_under_test app = make_app_under_test();
    waiting_run killed = start_waiting(app, "go");
    ASSERT_FALSE(killed.first_id.empty());
    wine::result suspended = harness_on("suspend", killed.first_id);
    ASSERT_EQ(suspended.wine_status, 0) << suspended.err;
    let_child_end(killed);
    wine::result terminated = harness_on("kill", killed.first_id);
    ASSERT_EQ(terminated.wine_status, 0) << terminated.err;
    wine::result first = wine::finish(killed.run);
    EXPECT_EQ(first.status, std::optional<uint32_t>(1u)) << first.err;
    expect_unpacked_tree(killed.directory);

    run_until_reaped(app, 5);

    EXPECT_TRUE(fs::is_empty(app.temp)) << "left: " << list_dir(app.temp).size();
}

TEST(reaper, the_directory_of_a_live_run_is_kept) {
    app_under_test app = make_app_under_test();
    waiting_run live = start_waiting(app, "go");

    EXPECT_EQ(run_once(app, 6), 6u);

    expect_unpacked_tree(live.directory);
    EXPECT_EQ(list_dir(app.temp), std::vector<std::string>{live.directory.filename().string()});
    write_file(live.go, "");
    wine::result ended = wine::finish(live.run);
    EXPECT_EQ(ended.status, std::optional<uint32_t>(0u)) << ended.err;
    EXPECT_TRUE(fs::is_empty(app.temp));
}

// A waiting run whose first instance is then terminated, while a child of
// it lives on: the one that answers for the run from here on (its child_id
// and go). The nested instance itself ends with its first instance, whose
// job it is in; a child of the first instance lives on where that job was
// refused (Vista and 7 inside a caller's job), which Wine never refuses. So
// the harness starts the child that lives on: a process whose parent is the
// first instance, outside its job, that has the application's library
// loaded from the directory (rundll32 holding a mutex of its own until the
// test lets it go).
waiting_run start_orphaned(const app_under_test& app) {
    waiting_run orphaned = start_waiting(app, "go");
    const fs::path release = app.dir / "release";
    const wine::result started = wine::run(
        wine::harness(), {"child-of", orphaned.first_id, "--", "rundll32.exe",
                          wine::windows_path(orphaned.directory / "main.dll") + ",hold_mutex",
                          "Local\\tovras-test-orphan-" + app.dir.filename().string() + "|" + wine::windows_path(release)});
    EXPECT_EQ(started.wine_status, 0) << started.err;
    fs::path held = release;
    held += ".held";
    for (int i = 0; i < 6000 && !fs::exists(held); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(held)) << "the child that lives on never ran";
    wine::result terminated = harness_on("kill", orphaned.first_id);
    EXPECT_EQ(terminated.wine_status, 0) << terminated.err;
    wine::result first = wine::finish(orphaned.run);
    EXPECT_EQ(first.status, std::optional<uint32_t>(1u)) << first.err;
    orphaned.child_id = started.out.substr(0, started.out.find('\n'));
    orphaned.go = release;
    return orphaned;
}

// A child lives on after its first instance was terminated: it runs the
// application's library from the directory (which Wine would let a reaper
// rename).
TEST(reaper, the_directory_of_a_killed_first_instance_stays_while_its_child_lives_and_goes_after) {
    app_under_test app = make_app_under_test();
    waiting_run orphaned = start_orphaned(app);

    EXPECT_EQ(run_once(app, 7), 7u);
    expect_unpacked_tree(orphaned.directory);
    EXPECT_EQ(list_dir(app.temp), std::vector<std::string>{orphaned.directory.filename().string()});

    let_child_end(orphaned);
    run_until_reaped(app, 8);
    EXPECT_TRUE(fs::is_empty(app.temp)) << "left: " << list_dir(app.temp).size();
}

// The application writes into its directory after its first instance was
// killed: Wine then reports the folder's last change as its creation time,
// and the child looks older than the directory. The module that it has
// loaded from there keeps the directory all the same.
TEST(reaper, a_killed_first_instance_s_application_that_writes_into_its_directory_keeps_it) {
    app_under_test app = make_app_under_test();
    waiting_run orphaned = start_orphaned(app);
    write_file(orphaned.directory / "written.txt", "later");

    EXPECT_EQ(run_once(app, 7), 7u);
    EXPECT_EQ(files_below(orphaned.directory),
              (std::vector<std::string>{"b.txt", "data/a.txt", "main.dll", "written.txt"}));

    let_child_end(orphaned);
    run_until_reaped(app, 8);
    EXPECT_TRUE(fs::is_empty(app.temp)) << "left: " << list_dir(app.temp).size();
}

// Lets a waiting run end as it would: its own clean-up removes its directory.
void end_normally(waiting_run& waiting) {
    write_file(waiting.go, "");
    wine::result ended = wine::finish(waiting.run);
    EXPECT_EQ(ended.status, std::optional<uint32_t>(0u)) << ended.err;
}

// Unix links in a live run's directory, which Wine shows as a plain file
// (a link to a file) or folder: the clean-up leaves them, and what they
// lead to, alone, and removes the rest.
TEST(live_run_removal, unix_links_to_a_file_and_a_folder_outside_keep_their_targets) {
    app_under_test app = make_app_under_test();
    fs::path outside = app.dir / "outside";
    write_file(outside / "keep.txt", "keep");
    write_file(outside / "folder" / "inner.txt", "inner");
    fs::create_directories(outside / "empty");
    waiting_run live = start_waiting(app, "go");
    fs::create_symlink(outside / "keep.txt", live.directory / "file-link");
    fs::create_directory_symlink(outside / "folder", live.directory / "data" / "folder-link");
    fs::create_directory_symlink(outside / "empty", live.directory / "empty-link");

    end_normally(live);

    EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
    EXPECT_EQ(read_file(outside / "folder" / "inner.txt"), "inner");
    EXPECT_TRUE(fs::is_directory(outside / "empty"));
    EXPECT_TRUE(fs::is_symlink(live.directory / "file-link"));
    EXPECT_FALSE(fs::exists(live.directory / "main.dll"));
    EXPECT_FALSE(fs::exists(live.directory / "b.txt"));
    EXPECT_FALSE(fs::exists(live.directory / "data" / "a.txt"));
}

// Chains of one-character folders below a live run's directory are removed
// with it.
class live_run_chain : public ::testing::TestWithParam<int> {};

TEST_P(live_run_chain, of_one_character_folders_is_removed) {
    app_under_test app = make_app_under_test();
    waiting_run live = start_waiting(app, "go");
    fs::path bottom = live.directory;
    for (int level = 0; level < GetParam(); ++level) bottom /= "d";
    write_file(bottom / "f", "bottom");

    end_normally(live);

    EXPECT_TRUE(fs::is_empty(app.temp)) << "left: " << list_dir(app.temp).size();
}

INSTANTIATE_TEST_SUITE_P(levels, live_run_chain, ::testing::Values(500, 1000));

// Each entry but one is kept by its name, its kind or its mode alone; the
// one of the right shape, private to the user and of a run that is over goes.
TEST(reaper, entries_of_another_shape_links_and_folders_that_others_may_write_to_are_untouched) {
    app_under_test app = make_app_under_test();
    const fs::path& temp = app.temp;
    write_file(temp / "onefile_x" / "a.txt", "a");
    write_file(temp / "onefile_1_2_3" / "b.txt", "b");
    write_file(temp / "onefile_5_6.txt", "file");
    write_file(temp / "other" / "keep.txt", "keep");
    write_file(temp / ("onefile_0" + no_process_a + "_1") / "c.txt", "c");  // a leading zero
    fs::create_directory_symlink(temp / "other", temp / ("onefile_" + no_process_a + "_1"));
    write_file(temp / ("onefile_" + no_process_b + "_1") / "d.txt", "d");
    fs::permissions(temp / ("onefile_" + no_process_b + "_1"), fs::perms::all);  // Everyone may write
    write_file(temp / ("onefile_" + no_process_c + "_1") / "e.txt", "e");
    // Private to the user whatever the umask: only the name, the link or the mode decides.
    for (const char* name : {"onefile_x", "onefile_1_2_3", "other"}) fs::permissions(temp / name, fs::perms(0755));
    fs::permissions(temp / ("onefile_0" + no_process_a + "_1"), fs::perms(0755));
    fs::permissions(temp / ("onefile_" + no_process_c + "_1"), fs::perms(0755));
    std::vector<std::string> before = files_below(temp);

    EXPECT_EQ(run_once(app, 9), 9u);

    std::vector<std::string> expected;
    for (const std::string& file : before)
        if (file.rfind("onefile_" + no_process_c + "_1/", 0) != 0) expected.push_back(file);
    EXPECT_EQ(files_below(temp), expected);
    EXPECT_EQ(read_file(temp / "other" / "keep.txt"), "keep");
    EXPECT_TRUE(fs::is_symlink(temp / ("onefile_" + no_process_a + "_1")));
    EXPECT_EQ(list_dir(temp).size(), 7u);
}

// Entries that can never be reaped (here files named like unpack
// directories), listed in whatever order the file system gives, cannot keep a dead
// run's directory from being examined: each run starts elsewhere, so one of
// a few runs reaches it, and none removes what it must not.
TEST(reaper, a_dead_runs_directory_among_40_entries_that_stay_is_reached_within_a_few_runs) {
    app_under_test app = make_app_under_test();
    for (int i = 0; i < 40; ++i) write_file(app.temp / ("onefile_" + std::to_string(1000 + i) + "_1"), "a file");
    const fs::path dead = app.temp / ("onefile_" + no_process_c + "_1");
    write_file(dead / "e.txt", "e");
    fs::permissions(dead, fs::perms(0755));
    int runs = 0;
    while (fs::exists(dead) && runs < 30) {
        EXPECT_EQ(run_once(app, 4), 4u);
        ++runs;
    }
    EXPECT_FALSE(fs::exists(dead)) << "still there after " << runs << " runs";
    EXPECT_EQ(list_dir(app.temp).size(), 40u);
}

// A claimed directory (".reap") whose reaper may still be at work is left
// to it; one older than ten minutes is taken up. (Wine's creation time of a
// folder is its last change, which the test can set.)
TEST(reaper, a_claim_older_than_ten_minutes_is_taken_up_and_a_fresh_one_left_to_its_reaper) {
    app_under_test app = make_app_under_test();
    fs::path old_claim = app.temp / ("onefile_" + no_process_a + "_1.reap");
    fs::path fresh_claim = app.temp / ("onefile_" + no_process_d + "_1.reap");
    write_file(old_claim / "f.txt", "f");
    write_file(fresh_claim / "g.txt", "g");
    fs::permissions(old_claim, fs::perms(0755));
    fs::permissions(fresh_claim, fs::perms(0755));
    fs::last_write_time(old_claim, fs::file_time_type::clock::now() - std::chrono::minutes(11));

    EXPECT_EQ(run_once(app, 10), 10u);

    EXPECT_FALSE(fs::exists(old_claim));
    EXPECT_EQ(files_below(app.temp), std::vector<std::string>{fresh_claim.filename().string() + "/g.txt"});
}

}  // namespace

// The unpack directory under Wine: a first instance never works in a
// directory that stood at its name beforehand, planted or linked, and a
// child that may not open its first instance still runs the application
// once. (Wine keeps no descriptor given at creation, so the directory's DACL
// is checked on the fake world only.)
#include <gtest/gtest.h>

#include <string>

#include "tests/support/files.h"
#include "tests/wine/app_support.h"
#include "tests/wine/wine_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tovras_test;

// A start time that the caller fixes, and the process ids Wine may give.
const std::string fixed_start = "133537590000000000";
constexpr int highest_pid = 4000;

std::string planted_name(int pid) { return "onefile_" + std::to_string(pid) + "_" + fixed_start; }

struct fixture_run {
    fs::path temp;
    wine::result ran;
};

// The application reports and lists the files beside its library; TMP is
// `temp` and TOVRAS_ONEFILE_START the fixed start time.
fixture_run run_with_fixed_start(const fs::path& launcher, const fs::path& temp) {
    wine::options how;
    how.env = {{"TMP", wine::windows_path(temp)},
               {"TEST_APP", "report;list;status=4"},
               {"TOVRAS_ONEFILE_START", fixed_start}};
    return {temp, wine::run_harnessed(launcher, {}, how)};
}

TEST(unpack_names, a_planted_directory_at_every_likely_name_is_never_used) {
    fs::path dir = wine::test_dir();
    fs::path launcher = wine::make_app(dir, wine::fixture("tovras-test-app.dll"), {{"data.txt", "data"}});
    fs::path temp = dir / "tmp";
    for (int pid = 4; pid <= highest_pid; pid += 4) {
        fs::create_directories(temp / planted_name(pid));
        write_file(temp / planted_name(pid) / "version.dll", "planted");
        // Open to every user, as a folder planted in a shared temporary
        // directory is: the reaper of killed runs never takes such a one.
        fs::permissions(temp / planted_name(pid), fs::perms::all);
    }

    fixture_run run = run_with_fixed_start(launcher, temp);

    ASSERT_TRUE(run.ran.status.has_value()) << run.ran.err;
    EXPECT_EQ(*run.ran.status, 4u) << run.ran.out << run.ran.err;
    std::map<std::string, std::string> listing = wine::parse_listing(run.ran.out);
    EXPECT_EQ(listing.count("version.dll"), 0u) << run.ran.out;
    EXPECT_EQ(listing.count("data.txt"), 1u) << run.ran.out;
    EXPECT_NE(wine::parse_report(run.ran.out).env["TOVRAS_ONEFILE_START"], fixed_start);
    // Every planted directory is as it was, and nothing else is left.
    size_t entries = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(temp)) {
        ++entries;
        EXPECT_EQ(read_file(entry.path() / "version.dll"), "planted") << entry.path();
        EXPECT_EQ(std::distance(fs::directory_iterator(entry.path()), fs::directory_iterator()), 1);
    }
    EXPECT_EQ(entries, static_cast<size_t>(highest_pid / 4));
}

TEST(unpack_names, a_link_at_every_likely_name_leaves_the_folder_it_points_to_alone) {
    fs::path dir = wine::test_dir();
    fs::path launcher = wine::make_app(dir, wine::fixture("tovras-test-app.dll"), {{"data.txt", "data"}});
    fs::path temp = dir / "tmp";
    fs::path other = dir / "other";
    fs::create_directories(temp);
    fs::create_directories(other);
    write_file(other / "keep.txt", "keep");
    for (int pid = 4; pid <= highest_pid; pid += 4) fs::create_directory_symlink(other, temp / planted_name(pid));

    fixture_run run = run_with_fixed_start(launcher, temp);

    ASSERT_TRUE(run.ran.status.has_value()) << run.ran.err;
    EXPECT_EQ(*run.ran.status, 4u) << run.ran.out << run.ran.err;
    EXPECT_EQ(wine::parse_listing(run.ran.out).count("keep.txt"), 0u) << run.ran.out;
    EXPECT_EQ(read_file(other / "keep.txt"), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(other), fs::directory_iterator()), 1);
    size_t links = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(temp)) {
        EXPECT_TRUE(entry.is_symlink()) << entry.path();
        ++links;
    }
    EXPECT_EQ(links, static_cast<size_t>(highest_pid / 4));
}

// The child may not open its first instance (as under some sandboxes and
// security products): it still knows it for its creator and runs the
// application; one unpack directory, one child.
TEST(unpack_names, a_first_instance_that_its_child_cannot_open_still_runs_the_application_once) {
    fs::path dir = wine::test_dir();
    fs::path launcher = wine::make_app(dir, wine::fixture("tovras-test-app.dll"), {{"data.txt", "data"}});
    fs::path temp = dir / "tmp";
    fs::create_directories(temp);
    wine::options how;
    how.sealed = true;
    how.env = {{"TMP", wine::windows_path(temp)}, {"TEST_APP", "report;wait=" + wine::windows_path(dir / "go")}};
    wine::started run = wine::start_harnessed(launcher, {}, how);
    // Once the application runs, every unpack of this start has happened.
    std::string out = wine::wait_for_output(run, "pid=");
    size_t unpacked = std::distance(fs::directory_iterator(temp), fs::directory_iterator());
    write_file(dir / "go", "");
    wine::result ran = wine::finish(run);

    ASSERT_TRUE(ran.status.has_value()) << ran.err;
    EXPECT_EQ(unpacked, 1u) << out;
    wine::app_report report = wine::parse_report(ran.out);
    EXPECT_EQ(wine::host_path(report.module).parent_path().parent_path(), temp) << ran.out;
    EXPECT_EQ(ran.out.find("argc=", ran.out.find("argc=") + 1), std::string::npos) << "run_code ran twice";
    EXPECT_EQ(*ran.status, 0u) << ran.out << ran.err;
    EXPECT_TRUE(fs::is_empty(temp));
}

}  // namespace

// The removal of the unpack directory under Wine, the real exe: a tree with
// paths far beyond 260 units and a read-only file is gone after a normal
// run and after Ctrl+C, while the current directory keeps its files; and a
// first instance that fails on a full drive leaves no unpack directory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/host_program.h"
#include "tests/wine/app_support.h"
#include "tests/wine/wine_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tovras_test;

// `count` folders of 51 units each, '\' separated.
std::string folder_chain(int count) {
    std::string chain;
    for (int i = 0; i < count; ++i) chain += (i ? "\\" : "") + std::string(51, static_cast<char>('a' + i));
    return chain;
}

const std::string long_folder_file = folder_chain(5) + "\\in-a-long-folder.txt";
const std::string long_file = folder_chain(12) + "\\deep.txt";
const std::string read_only_file = "ro\\locked.txt";

std::vector<wine::app_file> long_tree() {
    return {{long_folder_file, "folder"}, {long_file, "deep"}, {read_only_file, "locked"}, {"top.txt", "top"}};
}

// A current directory with files of its own, which no removal may touch.
fs::path current_directory(const fs::path& dir) {
    fs::path cwd = dir / "cwd";
    write_file(cwd / "keep.txt", "keep");
    write_file(cwd / "sub" / "in.txt", "in");
    return cwd;
}

void expect_current_directory_kept(const fs::path& cwd) {
    EXPECT_EQ(list_dir(cwd), (std::vector<std::string>{"keep.txt", "sub"}));
    EXPECT_EQ(read_file(cwd / "keep.txt"), "keep");
    EXPECT_EQ(list_dir(cwd / "sub"), std::vector<std::string>{"in.txt"});
    EXPECT_EQ(read_file(cwd / "sub" / "in.txt"), "in");
}

// The lengths that the tree reaches below "{TEMP}\onefile_{PID}_{TIME}"
// (TIME 18 digits): the folder at least 260 units, the file at least 600.
// The application runs only once every entry is unpacked.
void expect_long_paths(const fs::path& temp) {
    size_t target = wine::windows_path(temp).size() + std::string("\\onefile_1_123456789012345678").size();
    EXPECT_GE(target + 1 + long_folder_file.rfind('\\'), 260u);
    EXPECT_GE(target + 1 + long_file.size(), 600u);
}

struct removal_run {
    wine::result ran;
    fs::path temp, cwd;
};

// The long tree's launcher run with the application's `commands`, from a
// current directory of its own. With `ctrl_c`, the application marks when
// it is running and sleeps, and the harness sends Ctrl+C on that mark.
removal_run run_long_tree(const std::string& commands, bool ctrl_c) {
    fs::path dir = wine::test_dir();
    fs::path launcher = wine::make_app(dir, wine::fixture("tovras-test-app.dll"), long_tree());
    removal_run run{{}, dir / "tmp", current_directory(dir)};
    fs::create_directories(run.temp);
    std::string ready = wine::windows_path(dir / "ready");
    wine::options how;
    how.env = {{"TMP", wine::windows_path(run.temp)},
               {"TEST_APP", commands + (ctrl_c ? ";mark=" + ready + ";sleep=60000" : "")}};
    how.cwd = wine::windows_path(run.cwd);
    if (ctrl_c) how.ctrl_c_when_file = ready;
    run.ran = wine::run_harnessed(launcher, {}, how);
    return run;
}

TEST(removal, a_tree_of_long_paths_with_a_read_only_file_is_gone_after_a_normal_run) {
    removal_run run = run_long_tree("read-only=" + read_only_file + ";report;list", false);
    ASSERT_TRUE(run.ran.status.has_value()) << run.ran.err;
    EXPECT_EQ(*run.ran.status, 0u) << run.ran.out << run.ran.err;
    EXPECT_EQ(run.ran.err, "");
    EXPECT_EQ(run.ran.out.find("read-only:"), std::string::npos) << run.ran.out;
    std::map<std::string, std::string> listing = wine::parse_listing(run.ran.out);
    EXPECT_EQ(listing[long_file], wine::listing_entry("deep"));  // unpacked whole before the removal
    EXPECT_EQ(listing[long_folder_file], wine::listing_entry("folder"));
    expect_long_paths(run.temp);
    EXPECT_TRUE(fs::is_empty(run.temp)) << fs::begin(fs::directory_iterator(run.temp))->path();
    expect_current_directory_kept(run.cwd);
}

TEST(removal, the_same_tree_is_gone_after_ctrl_c_while_the_application_runs) {
    removal_run run = run_long_tree("read-only=" + read_only_file + ";report", true);
    ASSERT_TRUE(run.ran.status.has_value()) << run.ran.out;
    EXPECT_EQ(*run.ran.status, 0u) << run.ran.out;  // Wine's ending after the handler's FALSE
    // The terminal wraps the output's long lines: only short texts are looked for in it.
    EXPECT_NE(run.ran.out.find("pid="), std::string::npos) << "the application was running: " << run.ran.out;
    EXPECT_EQ(run.ran.out.find("read-only:"), std::string::npos) << run.ran.out;
    expect_long_paths(run.temp);
    EXPECT_TRUE(fs::is_empty(run.temp)) << fs::begin(fs::directory_iterator(run.temp))->path();
    expect_current_directory_kept(run.cwd);
}

// The run's environment for Wine on a prefix of the test's own.
std::vector<std::string> environment_with_prefix(const fs::path& prefix) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("WINEPREFIX=", 0) != 0 && entry.rfind("WINEDEBUG=", 0) != 0) env.push_back(entry);
    }
    env.push_back("WINEPREFIX=" + prefix.string());
    env.push_back("WINEDEBUG=-all");
    return env;
}

// In a mount namespace of its own (with a user namespace when not root):
// a 2 MiB tmpfs at $1, then the command line from $3 on, run by a
// wineserver of that namespace, which alone sees the mount; what is left on
// the tmpfs goes to the file $2 before the namespace, and the mount with it,
// ends.
const char full_drive_script[] = R"(
mount_point=$1
left=$2
shift 2
mount -t tmpfs -o size=2m tovras-full "$mount_point" || exit 97
"$@"
status=$?
find "$mount_point" -mindepth 1 >"$left" 2>&1
wineserver -k >/dev/null 2>&1
umount "$mount_point"
exit $status
)";

TEST(removal, a_write_failure_on_a_full_drive_leaves_no_unpack_directory) {
    fs::path dir = wine::test_dir();
    fs::path full = dir / "full";
    fs::create_directories(full);
    const std::string unshare_flags = geteuid() == 0 ? "-m" : "-rm";
    const char probe_script[] = "mount -t tmpfs -o size=1m none \"$0\" && umount \"$0\"";
    run_result probe = run({"unshare", unshare_flags, "sh", "-c", probe_script, full.string()});
    if (probe.status != 0)
        GTEST_SKIP() << "no tmpfs can be mounted in a mount namespace of the test's own (" << probe.err
                     << "): the Write failure on a full drive is not exercised";

    fs::path launcher = wine::make_app(dir, wine::fixture("tovras-test-app.dll"),
                                       {{"a.txt", "alpha"}, {"data\\big.bin", sample_bytes(4 << 20, 7)}});
    // A prefix of its own, of hard links, so that a wineserver of the namespace serves it.
    fs::path prefix = dir / "prefix";
    const char* shared = std::getenv("WINEPREFIX");
    ASSERT_EQ(command_output("cp -al " + shell_quoted(shared && *shared ? shared : TOVRAS_WINE_PREFIX) + " " +
                             shell_quoted(prefix.string())),
              "");
    fs::path status_file = dir / "status";
    std::vector<std::string> argv = {"unshare", unshare_flags, "sh", "-c", full_drive_script, "sh", full.string(),
                                     (dir / "left").string(), "wine", wine::harness().string(), "run", "--status",
                                     wine::windows_path(status_file), "--env", "TMP=" + wine::windows_path(full),
                                     "--env", "TEST_APP=report", "--", wine::windows_path(launcher)};
    run_result ran = run(argv, {environment_with_prefix(prefix), {}, 180});
    fs::remove_all(prefix);
    ASSERT_NE(ran.status, 97) << "the tmpfs could not be mounted: " << ran.err;
    ASSERT_EQ(read_file(status_file), "00000002\n") << ran.out << ran.err;
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "Error, couldn't unpack file to target path. ([Error 112] Disk full.)\r\n");
    EXPECT_EQ(read_file(dir / "left"), "") << "left on the full drive";
    EXPECT_TRUE(fs::is_empty(full)) << "written beside the mount";
}

}  // namespace

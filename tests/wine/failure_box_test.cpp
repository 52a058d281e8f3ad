// Failures of launchers started with no standard handles at all, as from
// the desktop, under Wine without a display: no window can appear (and
// Wine's window station always reports itself visible), so the windowed
// template's message box cannot be shown and the run must still end, with
// its failure status, its directory removed. The decision itself (when the
// box appears, with what text and title, and its bound) is driven on the
// fake world, where a station can be non-interactive and a user can be
// away.
#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/host_program.h"
#include "tests/support/label_name.h"
#include "tests/wine/app_support.h"
#include "tests/wine/wine_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tovras_test;

// An application folder whose main library needs a DLL that the folder
// lacks: the nested instance's Library load failure.
fs::path folder_without_its_dependency(const fs::path& dir) {
    const fs::path folder = dir / "app";
    fs::create_directories(folder / "data");
    fs::copy_file(wine::fixture("tovras-test-dep-main.dll"), folder / "main.dll");
    write_file(folder / "data" / "a.txt", "a");
    return folder;
}

// The template launcher itself: no archive, the Header failure of a first instance.
fs::path bare_template(const fs::path& dir, const std::string& option) {
    const std::string file = option == "--console" ? "tovras-launcher-console.exe" : "tovras-launcher.exe";
    fs::copy_file(wine::windows_dir() / file, dir / file);
    return dir / file;
}

fs::path packed_without_its_dependency(const fs::path& dir, const std::string& option) {
    const fs::path launcher = dir / "app.exe";
    int status = 0;
    std::string text = command_output(shell_quoted(TOVRAS_PACK) + " --quiet --level 3 " + option +
                                          " --main main.dll --output " + shell_quoted(launcher.string()) + " " +
                                          shell_quoted(folder_without_its_dependency(dir).string()),
                                      &status);
    EXPECT_EQ(status, 0) << text;
    return launcher;
}

struct no_handles_case {
    const char* label;
    const char* option;  // the template: --windowed or --console
    fs::path (*launcher)(const fs::path& dir, const std::string& option);
};

void PrintTo(const no_handles_case& c, std::ostream* os) { *os << c.label; }

class started_without_handles : public ::testing::TestWithParam<no_handles_case> {};

TEST_P(started_without_handles, ends_with_the_failure_status_and_its_directory_removed) {
    const no_handles_case& c = GetParam();
    fs::path dir = wine::test_dir();
    const fs::path launcher = c.launcher(dir, c.option);
    fs::create_directories(dir / "tmp");
    wine::options how;
    how.env = {{"TMP", wine::windows_path(dir / "tmp")}};
    how.no_std_handles = true;
    how.no_display = true;
    // The box's bound is 60 s: a run that waited for it would still end well within this.
    how.timeout_seconds = 180;
    wine::result ran = wine::run_harnessed(launcher, {}, how);
    ASSERT_TRUE(ran.status.has_value()) << "the run ended: " << ran.err;
    EXPECT_EQ(*ran.status, 2u);
    EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "no unpack directory is left";
}

INSTANTIATE_TEST_SUITE_P(
    failures, started_without_handles,
    ::testing::Values(no_handles_case{"windowed_header_failure", "--windowed", bare_template},
                      no_handles_case{"windowed_library_load_failure", "--windowed", packed_without_its_dependency},
                      no_handles_case{"console_header_failure", "--console", bare_template},
                      no_handles_case{"console_library_load_failure", "--console", packed_without_its_dependency}),
    label_name());

}  // namespace

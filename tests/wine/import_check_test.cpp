// The import check of the packer's Windows build, run under Wine: its table
// of system libraries is the one generated for the host build, so both
// builds report a missing DLL alike and pass a folder that has everything.
#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/host_program.h"
#include "tests/wine/app_support.h"
#include "tests/wine/wine_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tovras_test;

// tovras-test-dep-main.dll imports KERNEL32.dll, msvcrt.dll and tovras-test-dep-lib.dll.
const std::string missing_line =
    "tovras-pack: error: tovras-test-dep-lib.dll, imported by main.dll, is neither beside main.dll nor a Windows "
    "system library: it must be shipped beside main.dll; --dll-path DIR collects it from the folder DIR that holds it";

TEST(import_check, the_packers_windows_build_reports_like_the_host_build) {
    const fs::path dir = wine::test_dir();
    const fs::path folder = dir / "app";
    fs::create_directories(folder);
    fs::copy_file(wine::fixture("tovras-test-dep-main.dll"), folder / "main.dll");
    auto pack_on_windows = [&] {
        return wine::run(wine::windows_dir() / "tovras-pack.exe",
                         {"--strict", "--quiet", "--level", "3", "--main", "main.dll", "--output",
                          wine::windows_path(dir / "packed.exe"), wine::windows_path(folder)});
    };
    auto pack_on_host = [&] {
        return run({TOVRAS_PACK, "--strict", "--quiet", "--level", "3", "--main", "main.dll", "--output",
                    (dir / "host.exe").string(), folder.string()});
    };

    const wine::result windows_refused = pack_on_windows();
    EXPECT_EQ(windows_refused.wine_status, 1);
    EXPECT_EQ(windows_refused.out + windows_refused.err, missing_line + "\r\n") << "the C runtime's text mode";
    const run_result host_refused = pack_on_host();
    EXPECT_EQ(host_refused.status, 1);
    EXPECT_EQ(host_refused.err, missing_line + "\n");
    EXPECT_FALSE(fs::exists(dir / "packed.exe"));

    // Beside it, under another letter case: both pass, the system libraries unreported.
    fs::copy_file(wine::fixture("tovras-test-dep-lib.dll"), folder / "TOVRAS-TEST-DEP-LIB.DLL");
    const wine::result windows_packed = pack_on_windows();
    EXPECT_EQ(windows_packed.wine_status, 0);
    EXPECT_EQ(windows_packed.out + windows_packed.err, "");
    const run_result host_packed = pack_on_host();
    EXPECT_EQ(host_packed.status, 0);
    EXPECT_EQ(host_packed.err, "");
}

}  // namespace

// DLLs that the application folder lacks, collected by tovras-pack from a
// --dll-path folder and from the runtime folders of the compiler that built
// the application, and the packed application run under Wine with them.
#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/host_program.h"
#include "tests/wine/app_support.h"
#include "tests/wine/wine_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tovras_test;

wine::result run_packed(const fs::path& exe, const std::vector<std::string>& arguments) {
    const fs::path temp = exe.parent_path() / ("tmp-" + exe.stem().string());
    fs::create_directories(temp);
    wine::options how;
    how.env = {{"TMP", wine::windows_path(temp)}};
    return wine::run_harnessed(exe, arguments, how);
}

TEST(collection, a_dll_and_the_one_it_needs_from_a_dll_path_by_both_builds_of_the_packer) {
    const fs::path dir = wine::test_dir();
    fs::create_directories(dir / "app");
    fs::create_directories(dir / "libs");
    fs::copy_file(wine::fixture("tovras-test-dep-top.dll"), dir / "app/main.dll");
    for (const char* dll : {"tovras-test-dep-mid.dll", "tovras-test-dep-lib.dll"})
        fs::copy_file(wine::fixture(dll), dir / "libs" / dll);

    const run_result host = run({TOVRAS_PACK, "--strict", "--level", "3", "--dll-path", (dir / "libs").string(),
                                 "--main", "main.dll", "--output", (dir / "host.exe").string(), (dir / "app").string()});
    ASSERT_EQ(host.status, 0) << host.err;
    EXPECT_EQ(host.err.substr(0, host.err.find((dir / "host.exe").string())),
              "tovras-pack: collected tovras-test-dep-mid.dll from " + (dir / "libs").string() +
                  "\ntovras-pack: collected tovras-test-dep-lib.dll from " + (dir / "libs").string() +
                  "\ntovras-pack: ");

    const std::string libs = wine::windows_path(dir / "libs");
    const wine::result windows = wine::run(wine::windows_dir() / "tovras-pack.exe",
                                           {"--strict", "--level", "3", "--dll-path", libs, "--main", "main.dll",
                                            "--output", wine::windows_path(dir / "windows.exe"),
                                            wine::windows_path(dir / "app")});
    ASSERT_EQ(windows.wine_status, 0) << windows.out << windows.err;
    const std::string said = windows.out + windows.err;
    EXPECT_EQ(said.substr(0, said.find(wine::windows_path(dir / "windows.exe"))),
              "tovras-pack: collected tovras-test-dep-mid.dll from " + libs +
                  "\r\ntovras-pack: collected tovras-test-dep-lib.dll from " + libs + "\r\ntovras-pack: ");

    for (const char* exe : {"host.exe", "windows.exe"}) {
        const wine::result r = run_packed(dir / exe, {});
        EXPECT_EQ(r.status, 43u) << exe << ": " << r.out << r.err;
        EXPECT_EQ(r.out, "mid=43\n") << exe;
    }
}

TEST(collection, the_toolchains_runtime_for_a_libstdcxx_application_from_a_folder_of_its_main_library_alone) {
    const fs::path dir = wine::test_dir();
    fs::create_directories(dir / "app");
    fs::copy_file(wine::fixture("tovras-test-iostream.dll"), dir / "app/main.dll");

    // Without the runtime the run fails: the fixture needs it.
    const run_result bare = run({TOVRAS_PACK, "--level", "3", "--main", "main.dll", "--output",
                                 (dir / "bare.exe").string(), (dir / "app").string()});
    ASSERT_EQ(bare.status, 0) << bare.err;
    EXPECT_NE(bare.err.find("tovras-pack: warning: libstdc++-6.dll, imported by main.dll, is neither beside main.dll "
                            "nor a Windows system library: it comes with the mingw-w64 toolchain and must be shipped"),
              std::string::npos)
        << bare.err;
    const wine::result failed = run_packed(dir / "bare.exe", {});
    EXPECT_EQ(failed.status, 2u) << failed.out << failed.err;

    const run_result packed = run({TOVRAS_PACK, "--strict", "--level", "3", "--toolchain", TOVRAS_MINGW_CXX,
                                   "--main", "main.dll", "--output", (dir / "app.exe").string(),
                                   (dir / "app").string()});
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_NE(packed.err.find("tovras-pack: collected libstdc++-6.dll from /"), std::string::npos) << packed.err;
    const run_result listed = run({TOVRAS_PACK, "--list", (dir / "app.exe").string()});
    EXPECT_NE(listed.out.find("  libstdc++-6.dll\n"), std::string::npos) << listed.out;
    const wine::result r = run_packed(dir / "app.exe", {"a", "b"});
    EXPECT_EQ(r.status, 43u) << r.out << r.err;
    EXPECT_EQ(r.out, "iostream: caught, 3 arguments\r\n");
}

}  // namespace

// The Windows build of tovras-pack reading packed executables under Wine:
// --verify, and --extract into an empty folder (the files moved into it
// through Windows' own renames) and refusing a name that would leave it.
#include <gtest/gtest.h>

#include "tests/support/archive_builder.h"
#include "tests/support/files.h"
#include "tests/support/host_program.h"
#include "tests/wine/app_support.h"
#include "tests/wine/wine_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tovras_test;

// The program under test is itself a Windows executable, so it runs through wine::run and must be
// given Windows paths; the host paths used here are for setting up and checking the folders.
fs::path windows_pack() { return wine::windows_dir() / "tovras-pack.exe"; }

TEST(packer_read, the_windows_build_verifies_and_extracts_a_packed_folder) {
    const fs::path dir = wine::test_dir();
    write_file(dir / "app/main.dll", read_file(wine::fixture("tovras-test-app.dll")));
    write_file(dir / "app/data/nested/empty.bin", "");
    // The bytes are UTF-8 for "été.txt", so a non-ASCII name makes the round trip too. Each hex
    // escape ends at the t because t is no hex digit.
    write_file(dir / "app/data/\xC3\xA9t\xC3\xA9.txt", "summer");
    wine::pack_folder(dir / "app", dir / "packed.exe");

    const std::string exe = wine::windows_path(dir / "packed.exe");
    const wine::result verified = wine::run(windows_pack(), {"--verify", exe});
    EXPECT_EQ(verified.wine_status, 0) << verified.err;
    EXPECT_EQ(verified.out, exe + ": ok\r\n");

    fs::create_directory(dir / "out");
    const wine::result extracted = wine::run(windows_pack(), {"--extract", exe, wine::windows_path(dir / "out")});
    ASSERT_EQ(extracted.wine_status, 0) << extracted.out << extracted.err;
    // The lists are compared first, so a missing or an extra file fails here; the loop then
    // compares contents by name, the zero-length file among them.
    EXPECT_EQ(files_below(dir / "out"), files_below(dir / "app"));
    for (const std::string& file : files_below(dir / "app"))
        EXPECT_EQ(read_file(dir / "out" / file), read_file(dir / "app" / file)) << file;
}

TEST(packer_read, the_windows_build_refuses_a_name_that_leaves_the_folder) {
    const fs::path dir = wine::test_dir();
    // Taken from in/out, the second name resolves to in/x: the first ".." cancels "a" and the
    // second one leaves "out".
    write_file(dir / "archive.bin",
               archive_resource(compress_frame(record_stream({{u"main.dll", "MZ"}, {u"a\\..\\..\\x", "escaped"}}))));
    fs::create_directories(dir / "in/out");
    const fs::path exe = wine::link_launcher(dir / "archive.bin", dir / "in/hostile.exe");
    const wine::result r = wine::run(windows_pack(), {"--extract", wine::windows_path(exe),
                                                      wine::windows_path(dir / "in/out")});
    EXPECT_EQ(r.wine_status, 1);
    EXPECT_EQ(r.err, "tovras-pack: error: " + wine::windows_path(exe) +
                         ": fault at offset 9 of the archive: block 1: entry 2, \"a\\..\\..\\x\", cannot be "
                         "unpacked: it has a \"..\" component\r\n");
    // main.dll is a valid entry and comes before the refused one, yet it must not be left behind
    // either.
    EXPECT_EQ(list_dir(dir / "in/out"), std::vector<std::string>{});
    EXPECT_EQ(list_dir(dir / "in"), (std::vector<std::string>{"hostile.exe", "out"}));
    EXPECT_FALSE(fs::exists(dir / "x"));
}

}  // namespace

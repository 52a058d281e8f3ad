// Applications packed by tovras-pack, run under Wine: made by the host
// packer and by the packer's own Windows build, signed afterwards, and
// unpacking exactly like the same archive placed by windres at link time;
// and packed into the console template.
#include <algorithm>  // std::remove

#include <gtest/gtest.h>

#include "payload/archive_format.h"
#include "tests/support/files.h"
#include "tests/support/host_program.h"
#include "tests/wine/app_support.h"
#include "tests/wine/wine_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tovras_test;

// An application folder: the test library as its main library and a data tree.
fs::path app_folder(const fs::path& dir) {
    fs::path folder = dir / "app";
    fs::create_directories(folder / "data" / "nested");
    fs::copy_file(wine::fixture("tovras-test-app.dll"), folder / "main.dll");
    write_file(folder / "data" / "greeting.txt", "hello");
    // An empty file: it must be unpacked too, with nothing in it.
    write_file(folder / "data" / "nested" / "empty.bin", "");
    // A UTF-8 name with letters outside ASCII. A hex escape swallows the hex digits that follow
    // it; 't' and '.' are none, so the literal needs no splitting.
    write_file(folder / "data" / "nested" / "\xC3\xA9t\xC3\xA9.txt", "summer");
    return folder;
}

// The counterpart of app_folder(), keyed by the path inside the folder with backslashes; a file
// added there needs an entry here. The maps are compared whole, so a missing file and a surplus
// one both fail. It is built once, on the first call, and shared by the tests.
const std::map<std::string, std::string>& expected_listing() {
    static const std::map<std::string, std::string> listing = {
        {"main.dll", wine::listing_entry(read_file(wine::fixture("tovras-test-app.dll")))},
        {"data\\greeting.txt", wine::listing_entry("hello")},
        {"data\\nested\\empty.bin", wine::listing_entry("")},
        {"data\\nested\\\xC3\xA9t\xC3\xA9.txt", wine::listing_entry("summer")},
    };
    return listing;
}

// Packs with the host's packer and returns the output's path, so that a call can stand where a
// path is wanted. The options go into the shell command unquoted: several can be given in one
// string, but a value with a space needs its own quotes.
fs::path pack(const fs::path& folder, const fs::path& output, const std::string& options = "") {
    int status = 0;
    std::string text = command_output(shell_quoted(TOVRAS_PACK) + " --quiet --level 3 " + options +
                                          " --main main.dll --output " + shell_quoted(output.string()) + " " +
                                          shell_quoted(folder.string()),
                                      &status);
    // A failed pack is recorded here with the packer's text, and the test goes on with a path that
    // may lead to no file.
    EXPECT_EQ(status, 0) << text;
    return output;
}

// Runs the launcher with the test library's commands in TEST_APP, the status added last: by
// default "list;status=9". The status is a string so that a test can give it in hexadecimal. The
// unpack folder follows the launcher's stem, tmp-packed for packed.exe, which keeps two launchers
// of one test apart.
wine::result run_listing(const fs::path& launcher, const std::string& status = "9",
                         const std::vector<std::string>& arguments = {}, const std::string& commands = "list") {
    fs::path temp = launcher.parent_path() / ("tmp-" + launcher.stem().string());
    fs::create_directories(temp);
    wine::options how;
    how.env = {{"TMP", wine::windows_path(temp)}, {"TEST_APP", commands + ";status=" + status}};
    return wine::run_harnessed(launcher, arguments, how);
}

TEST(packed_app, runs_and_finds_its_folder_unpacked) {
    fs::path dir = wine::test_dir();
    fs::path launcher = pack(app_folder(dir), dir / "packed.exe");
    wine::result ran = run_listing(launcher);
    ASSERT_TRUE(ran.status.has_value()) << ran.err;
    // 9 was asked for through TEST_APP, so it can be told from the launcher's own failure, which
    // ends with 2.
    EXPECT_EQ(*ran.status, 9u);
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(wine::parse_listing(ran.out), expected_listing());
}

// Takes the archive back out of the packed file and links it into a second launcher. If the two
// runs agree, the packer's way of writing the resource is as good to the launcher as the linker's.
TEST(packed_app, unpacks_exactly_like_the_same_archive_placed_by_windres) {
    fs::path dir = wine::test_dir();
    fs::path packed = pack(app_folder(dir), dir / "packed.exe");
    // The status of wrestool is not asked for. The size check that follows catches a failed
    // extraction: file_size throws when there is no file, and an archive of no more than its
    // signature and trailer is refused.
    command_output("wrestool -x --raw -t " + std::to_string(archive_resource_type) + " -n " +
                   std::to_string(archive_resource_id) + " '" + packed.string() + "' -o '" +
                   (dir / "archive.bin").string() + "'");
    ASSERT_GT(fs::file_size(dir / "archive.bin"), archive_signature_size + archive_trailer_size);
    fs::path linked = wine::link_launcher(dir / "archive.bin", dir / "linked.exe");
    wine::result from_packer = run_listing(packed);
    wine::result from_windres = run_listing(linked);
    // Both statuses are optional and are dereferenced below, so the test stops here if either run
    // gave none.
    ASSERT_TRUE(from_packer.status && from_windres.status);
    EXPECT_EQ(*from_packer.status, *from_windres.status);
    // The raw texts are compared, which also covers the order of the files; the parsed listing
    // then shows that the two are right and not merely alike.
    EXPECT_EQ(from_packer.out, from_windres.out);
    EXPECT_EQ(wine::parse_listing(from_packer.out), expected_listing());
}

TEST(packed_app, still_runs_once_signed) {
    fs::path dir = wine::test_dir();
    fs::path packed = pack(app_folder(dir), dir / "packed.exe");
    int status = 0;
    // Makes a throwaway key and a self-signed certificate in the test's folder and signs into a
    // new file. The commands are joined by &&, so the first one that fails gives the status.
    std::string made = command_output(
        "cd '" + dir.string() +
            "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 "
            "-subj /CN=tovras-test >/dev/null && osslsigncode sign -certs cert.pem -key key.pem -n tovras-test "
            "-in packed.exe -out signed.exe >/dev/null",
        &status);
    ASSERT_EQ(status, 0) << made;
    // The certificate signed itself, so it is given as its own authority; no installed one would
    // vouch for it.
    std::string verified = command_output("osslsigncode verify -CAfile '" + (dir / "cert.pem").string() +
                                                    "' -in '" + (dir / "signed.exe").string() + "'",
                                                &status);
    EXPECT_EQ(status, 0) << verified;
    // The certificate lies outside the resources: the seal still holds.
    std::string sealed = command_output(shell_quoted(TOVRAS_PACK) + " --verify " + shell_quoted((dir / "signed.exe").string()),
                                        &status);
    EXPECT_EQ(status, 0) << sealed;
    // The whole output is compared, so a warning beside the "ok" would fail as well.
    EXPECT_EQ(sealed, (dir / "signed.exe").string() + ": ok\n");
    wine::result ran = run_listing(dir / "signed.exe");
    ASSERT_TRUE(ran.status.has_value()) << ran.err;
    EXPECT_EQ(*ran.status, 9u);
    EXPECT_EQ(wine::parse_listing(ran.out), expected_listing());
}

TEST(packed_app, the_packers_windows_build_packs_an_application_that_runs) {
    fs::path dir = wine::test_dir();
    fs::path folder = app_folder(dir);
    wine::result packed = wine::run(wine::windows_dir() / "tovras-pack.exe",
                                    {"--quiet", "--level", "3", "--main", "main.dll", "--output",
                                     wine::windows_path(dir / "packed.exe"), wine::windows_path(folder)});
    ASSERT_EQ(packed.wine_status, 0) << packed.out << packed.err;
    EXPECT_EQ(packed.out + packed.err, "");
    // The same bytes as the host packer makes from the same folder.
    fs::path host_packed = pack(folder, dir / "host.exe");
    // The two outputs have different names and still the same bytes, so the name does not enter
    // the file. The level and the other options must stay the same in both calls for this to hold.
    EXPECT_EQ(read_file(dir / "packed.exe"), read_file(host_packed));
    wine::result ran = run_listing(dir / "packed.exe");
    ASSERT_TRUE(ran.status.has_value()) << ran.err;
    EXPECT_EQ(*ran.status, 9u);
    EXPECT_EQ(wine::parse_listing(ran.out), expected_listing());
}

// The Windows side of the output's checks: files told by volume serial and
// file index, whatever the letter case of the name; a text file and a
// read-only file kept; an earlier output inside the folder left out of the
// next archive.
TEST(packed_app, the_packers_windows_build_tells_its_inputs_by_identity_and_leaves_out_an_earlier_output) {
    fs::path dir = wine::test_dir();
    fs::path folder = app_folder(dir);
    // A copy of the template in the test's folder: the first check aims the output at it, and a
    // packer that failed to notice would overwrite the copy and not the build's own file.
    fs::copy_file(wine::windows_dir() / "tovras-launcher.exe", dir / "t.exe");
    // Packs the folder with the Windows build onto the given output, a path in Windows form. The
    // carriage returns are taken out of the error text, so the expected messages below end in a
    // plain \n.
    auto pack_on_windows = [&](const std::string& output) {
        wine::result r = wine::run(wine::windows_dir() / "tovras-pack.exe",
                                   {"--quiet", "--level", "1", "--launcher", wine::windows_path(dir / "t.exe"), "--main",
                                    "main.dll", "--output", output, wine::windows_path(folder)});
        r.err.erase(std::remove(r.err.begin(), r.err.end(), '\r'), r.err.end());
        return r;
    };
    const std::string template_bytes = read_file(dir / "t.exe");
    // The same file as t.exe under another letter case: a plain comparison of the two paths would
    // find them different.
    const std::string upper = wine::windows_path(dir) + "\\T.EXE";
    const wine::result same = pack_on_windows(upper);
    EXPECT_EQ(same.wine_status, 1);
    EXPECT_EQ(same.err, "tovras-pack: error: " + upper + ": is the same file as the launcher template " +
                            wine::windows_path(dir / "t.exe") + "; write the output elsewhere\n");
    // A status of 1 alone would not show that the refusal came before the writing, so the bytes
    // are compared too.
    EXPECT_EQ(read_file(dir / "t.exe"), template_bytes);

    write_file(dir / "notes.txt", "keep");
    const wine::result text = pack_on_windows(wine::windows_path(dir / "notes.txt"));
    EXPECT_EQ(text.wine_status, 1);
    EXPECT_EQ(text.err, "tovras-pack: error: " + wine::windows_path(dir / "notes.txt") +
                            ": exists and is not a PE file; --force replaces it\n");
    EXPECT_EQ(read_file(dir / "notes.txt"), "keep");

    // A file without write permission is read-only to Windows programs under Wine.
    fs::copy_file(dir / "t.exe", dir / "old.exe");
    // old.exe is a copy of the template and so a PE file: it passes the check that stopped
    // notes.txt, and the missing write permission is what is left to refuse it.
    fs::permissions(dir / "old.exe", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const wine::result read_only = pack_on_windows(wine::windows_path(dir / "old.exe"));
    EXPECT_EQ(read_only.wine_status, 1);
    EXPECT_EQ(read_only.err, "tovras-pack: error: " + wine::windows_path(dir / "old.exe") +
                                 ": exists and is read-only; make it writable to replace it\n");
    EXPECT_EQ(read_file(dir / "old.exe"), template_bytes);

    // The output lies in the very folder that is packed. On the first run it does not exist yet;
    // on the second it does, and packing it would change the archive. Equal bytes show that it was
    // left out, and that an earlier output is replaced without --force.
    const std::string inside = wine::windows_path(folder / "data") + "\\app.exe";
    ASSERT_EQ(pack_on_windows(inside).wine_status, 0);
    const std::string first = read_file(folder / "data" / "app.exe");
    const wine::result again = pack_on_windows(inside);
    ASSERT_EQ(again.wine_status, 0) << again.err;
    EXPECT_EQ(read_file(folder / "data" / "app.exe"), first) << "the earlier output is not packed into the next";
}

TEST(packed_app, packed_into_the_console_template_writes_its_output_and_ends_with_its_status) {
    fs::path dir = wine::test_dir();
    // The name console.exe decides the unpack folder, tmp-console, that the last check looks into.
    fs::path launcher = pack(app_folder(dir), dir / "console.exe", "--console");
    // A status with its top bit set: all 32 bits come through both instances.
    wine::result ran = run_listing(launcher, "0x8000002A", {"one", "two words"}, "report;list");
    ASSERT_TRUE(ran.status.has_value()) << ran.err;
    EXPECT_EQ(*ran.status, 0x8000002Au);
    EXPECT_EQ(ran.err, "");
    // The output holds the report and the listing one after the other; each parser is given the
    // whole text and takes its own part.
    EXPECT_EQ(wine::parse_listing(ran.out), expected_listing());
    const wine::app_report report = wine::parse_report(ran.out);
    // The application sees the launcher's path as its first argument, not that of an unpacked
    // file, and "two words" arrives as one argument with its space.
    EXPECT_EQ(report.argv, (std::vector<std::string>{wine::windows_path(launcher), "one", "two words"}));
    EXPECT_TRUE(fs::is_empty(dir / "tmp-console")) << "the unpack directory is removed";
}

}  // namespace

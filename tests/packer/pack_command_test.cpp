// tovras-pack end to end: what it writes, read back by --list and by tools
// that no one here wrote; signing; reproducibility; progress; the default
// template.
#include <pty.h>       // forkpty
#include <sys/wait.h>  // waitpid
#include <unistd.h>    // execv, read

#include <cstdio>   // std::tmpfile
#include <memory>   // std::unique_ptr
#include <regex>    // std::regex
#include <sstream>  // std::ostringstream

#include <gtest/gtest.h>

#include "archive/archive_writer.h"
#include "pack_app.h"
#include "packer/inputs/app_files.h"
#include "payload/archive_format.h"
#include "test_ico.h"
#include "test_support.h"
#include "tests/support/label_name.h"

using namespace tovras_test;

namespace {

// Directories add nothing to the sum, so it is the "bytes in" figure that the summary and --list
// are compared with.
uint64_t folder_bytes(const fs::path& dir) {
    uint64_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) total += e.file_size();
    return total;
}

// Answers the resource bytes the archive library gives for the folder: what
// the packed file must carry unchanged.
std::vector<uint8_t> expected_archive(const fs::path& app, int level) {
    // Collects the files with the packer's own function and writes them with the same writer, so
    // the result matches a packed file only when `level` is the level that file was packed with.
    std::vector<tovras::archive_entry> entries;
    EXPECT_EQ(outcome(tovras::collect_application_files(app, "app.dll", entries)), "");
    tovras::archive_settings settings;
    settings.level = level;
    std::FILE* file = std::tmpfile();
    const tovras::archive_error written = tovras::write_archive(entries, settings, file);
    EXPECT_FALSE(written) << written.text;
    // The writer leaves the stream at the end of what it wrote, so the position is the archive's
    // size. The rewind has to come after this and before the read.
    std::vector<uint8_t> bytes(static_cast<size_t>(std::ftell(file)));
    std::rewind(file);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    return bytes;
}

// Answers the writer's archive of one small file, made in `s`.
std::vector<uint8_t> expected_archive_of_one_file(const scratch& s) {
    // The entry list is built by hand rather than collected from the folder, and the one-byte file
    // is no real library: enough for tests that look at the listing and not at what would run.
    write_text(s / "one/app.dll", "x");
    std::vector<tovras::archive_entry> entries = {{"app.dll", s / "one/app.dll"}};
    std::FILE* file = std::tmpfile();
    EXPECT_FALSE(tovras::write_archive(entries, tovras::archive_settings{}, file));
    std::vector<uint8_t> bytes(static_cast<size_t>(std::ftell(file)));
    std::rewind(file);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    return bytes;
}

// Lower-case digits without prefix or leading zeros, so 255 gives "ff". The objdump pattern puts
// "0x0*" in front to take whatever padding the tool prints.
std::string hex(uint64_t v) {
    std::ostringstream s;
    s << std::hex << v;
    return s.str();
}

TEST(pack_command, list_shows_the_entries_in_archive_order_and_the_totals) {
    scratch s;
    make_app(s / "app");
    const run_result packed = pack(pack_args(s / "app", s / "app.exe", {"--level", "3"}));
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.out, "");
    const uint64_t bytes_in = folder_bytes(s / "app");
    const std::vector<uint8_t> archive = expected_archive(s / "app", 3);
    const size_t archive_size = archive.size();
    const std::regex summary("tovras-pack: template: " + fixture("fixture_app.exe").string() +
                             R"(, windowed \(subsystem 2, Windows GUI\), as --launcher gives it\n)"
                             "tovras-pack: " + (s / "app.exe").string() + ": 6 files, " + std::to_string(bytes_in) +
                             " bytes in, " + std::to_string(archive_size) + R"( bytes out \(\d+\.\d%\), \d+\.\d s\n)");
    EXPECT_TRUE(std::regex_match(packed.err, summary)) << packed.err;

    const run_result listed = pack({"--list", (s / "app.exe").string()});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    char totals[128];
    std::snprintf(totals, sizeof totals, "6 files, %llu bytes; archive %zu bytes (%.1f%%)\n",
                  static_cast<unsigned long long>(bytes_in), archive_size, 100.0 * archive_size / bytes_in);
    const std::string dll_size = std::to_string(fs::file_size(s / "app/app.dll"));
    const std::string helper_size = std::to_string(fs::file_size(s / "app/lib/helper.dll"));
    auto row = [](const std::string& size, const std::string& name) {
        return std::string(14 - size.size(), ' ') + size + "  " + name + "\n";
    };
    EXPECT_EQ(listed.out, row(dll_size, "app.dll") + row("300000", "data\\big.bin") + row("15", "data\\config.txt") +
                              row("6", "donn\xC3\xA9" "es\\r\xC3\xA9sum\xC3\xA9.txt") + row("0", "empty.txt") +
                              row(helper_size, "lib\\helper.dll") + "template: windowed (subsystem 2, Windows GUI)\n" +
                              "main: library app.dll (loaded, and its run_code called)\n" +
                              listed_seal_line(decoded_stream(archive)) + totals);
}

// The test app packed once at level 5 for the suite, with the archive it
// must carry; removed after the suite.
class packed_app : public ::testing::Test {
protected:
    // gtest runs this once for each suite that uses the fixture, so wrestool_listing, being a
    // suite of its own, packs again into the same static members. That works because suites run
    // one after another and each tears down its folder. The pack's status is kept here and checked
    // in SetUp.
    static void SetUpTestSuite() {
        folder = std::make_unique<scratch>();
        make_app(*folder / "app");
        packed = pack(pack_args(*folder / "app", *folder / "app.exe", {"--level", "5"}));
        archive = expected_archive(*folder / "app", 5);
    }
    static void TearDownTestSuite() { folder.reset(); }

    // A fatal failure in SetUp keeps the test body from running, so a failed pack is reported with
    // the packer's own message instead of as a puzzling tool error.
    void SetUp() override { ASSERT_EQ(packed.status, 0) << packed.err; }

    static std::string exe() { return (*folder / "app.exe").string(); }

    static std::unique_ptr<scratch> folder;
    static run_result packed;
    static std::vector<uint8_t> archive;
};

std::unique_ptr<scratch> packed_app::folder;
run_result packed_app::packed;
std::vector<uint8_t> packed_app::archive;

struct listed_case {
    const char* label;
    // A function and not a finished string, because the parameters are built before the suite has
    // packed anything, when the archive's size is not yet known. Lambdas without captures convert
    // to this pointer type.
    std::string (*pattern)(size_t archive_size);  // what `wrestool -l` shows of one resource
};

void PrintTo(const listed_case& c, std::ostream* os) { *os << c.label; }

// Takes WithParamInterface and not TestWithParam, since packed_app already derives from
// ::testing::Test and a second such base would be ambiguous.
class wrestool_listing : public packed_app, public ::testing::WithParamInterface<listed_case> {};

TEST_P(wrestool_listing, shows_the_resource) {
    // A tool that is not there fails the test rather than skipping it, so a run cannot pass with
    // these checks silently left out.
    ASSERT_STRNE(TOOL_WRESTOOL, "") << "wrestool (icoutils) is needed";
    const run_result listed = run({TOOL_WRESTOOL, "-l", exe()});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    const std::string pattern = GetParam().pattern(archive.size());
    EXPECT_TRUE(std::regex_search(listed.out, std::regex(pattern))) << pattern << "\n" << listed.out;
}

INSTANTIATE_TEST_SUITE_P(
    resources, wrestool_listing,
    ::testing::Values(
        listed_case{"archive",
                    [](size_t size) {
                        // The exact archive size is part of the pattern, so a truncated or padded
                        // resource would not match; the offset may be any value, as it depends on
                        // the layout.
                        return "--type=" + std::to_string(archive_resource_type) + " --name=" +
                               std::to_string(archive_resource_id) +
                               R"( --language=0 \[type=rcdata offset=0x[0-9a-f]+ size=)" + std::to_string(size) +
                               R"(\])";
                    }},
        listed_case{"manifest",
                    [](size_t) { return std::string(R"(--type=24 --name=1 --language=1033 \[offset=0x[0-9a-f]+ size=\d+\])"); }},
        listed_case{"icon_group",
                    [](size_t) {
                        // 34 bytes are a 6-byte group header and two entries of 14 bytes, one for
                        // each of the template's two icons.
                        return std::string(
                            R"(--type=14 --name=1 --language=1033 \[type=group_icon offset=0x[0-9a-f]+ size=34\])");
                    }},
        listed_case{"first_icon",
                    [](size_t) {
                        // 1128 is the size of a 16 by 16 icon with 32-bit pixels: a 40-byte
                        // header, 16 * 16 * 4 = 1024 bytes of colour and a mask of 16 rows of 4
                        // bytes.
                        return std::string(R"(--type=3 --name=1 --language=1033 \[type=icon offset=0x[0-9a-f]+ size=1128\])");
                    }},
        listed_case{"second_icon",
                    [](size_t) {
                        // The same sum for 32 by 32: 40 + 4096 + 32 * 4 = 4264.
                        return std::string(R"(--type=3 --name=2 --language=1033 \[type=icon offset=0x[0-9a-f]+ size=4264\])");
                    }}),
    label_name());

TEST_F(packed_app, wrestool_extracts_the_archive_unchanged_and_the_manifest_of_the_template) {
    ASSERT_STRNE(TOOL_WRESTOOL, "") << "wrestool (icoutils) is needed";
    scratch s;
    const fs::path extracted = s / "archive.bin";
    // With --raw wrestool writes the resource bytes as they are, which the byte comparison below
    // depends on.
    const run_result extract =
        run({TOOL_WRESTOOL, "-x", "--raw", "--type=" + std::to_string(archive_resource_type),
             "--name=" + std::to_string(archive_resource_id), "-o", extracted.string(), exe()});
    ASSERT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(read_bytes(extracted), archive) << "the archive goes in unchanged";
    const fs::path manifest = s / "manifest.xml", original = s / "original.xml";
    ASSERT_EQ(run({TOOL_WRESTOOL, "-x", "--raw", "--type=24", "-o", manifest.string(), exe()}).status, 0);
    ASSERT_EQ(run({TOOL_WRESTOOL, "-x", "--raw", "--type=24", "-o", original.string(),
                   fixture("fixture_app.exe").string()})
                  .status,
              0);
    EXPECT_EQ(read_text(manifest), read_text(original));
    // Two empty files would be equal too; finding this word shows that a real manifest was
    // extracted from both.
    EXPECT_NE(read_text(manifest).find("asInvoker"), std::string::npos);
}

TEST_F(packed_app, objdump_sees_the_archive_beside_the_manifest_and_icon) {
    ASSERT_STRNE(TOOL_OBJDUMP, "") << "x86_64-w64-mingw32-objdump is needed";
    const run_result dumped = run({TOOL_OBJDUMP, "-p", exe()});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    EXPECT_EQ(dumped.err, "");
    // The archive's type, its name, language 0 and a leaf of the archive's size.
    const std::regex rcdata("Entry: ID: 0x0*" + hex(archive_resource_type) +
                            R"(, Value: 0x[0-9a-f]+\s+[0-9a-f]+ +Name Table.*\s+[0-9a-f]+ +Entry: ID: 0x0*)" +
                            hex(archive_resource_id) +
                            R"(, Value: 0x[0-9a-f]+\s+[0-9a-f]+ +Language Table.*\s+[0-9a-f]+ +Entry: ID: (0x)?0+,)"
                            R"( Value: 0x[0-9a-f]+\s+[0-9a-f]+ +Leaf: Addr: 0x[0-9a-f]+, Size: 0x0*)" +
                            hex(archive.size()) + ",");
    EXPECT_TRUE(std::regex_search(dumped.out, rcdata)) << dumped.out;
    // 0x18 is 24, the resource type of a manifest, and 0x0e below is 14, that of an icon group:
    // the same types the wrestool tests ask for in decimal.
    EXPECT_TRUE(std::regex_search(dumped.out, std::regex("Entry: ID: 0x000018,"))) << "the manifest";
    EXPECT_TRUE(std::regex_search(dumped.out, std::regex("Entry: ID: 0x00000e,"))) << "the icon group";
    // Entry 2 of the PE data directory is the one for resources; objdump names the section it
    // points into, which must be .rsrc.
    EXPECT_TRUE(std::regex_search(dumped.out, std::regex(R"(Entry 2 [0-9a-f]+ [0-9a-f]+ Resource Directory \[\.rsrc\])")));
}

// Puts an icon file of three images over a template that has two, then rebuilds by hand the group
// resource that must result and compares it byte for byte.
TEST(pack_command, icon_option_puts_the_icon_file_in_place_of_the_template_icon) {
    ASSERT_STRNE(TOOL_WRESTOOL, "") << "wrestool (icoutils) is needed";
    scratch s;
    make_app(s / "app", 100);
    const std::vector<uint8_t> ico =
        make_ico({dib_image(16, 16, 0xFF00FF00), png_image(32, 32, 0xFF0000FF), png_image(256, 256, 0x80FF0000)});
    write_bytes(s / "new.ico", ico);
    ASSERT_EQ(pack(pack_args(s / "app", s / "app.exe", {"--icon", (s / "new.ico").string()})).status, 0);
    const std::string exe = (s / "app.exe").string();
    const run_result listed = run({TOOL_WRESTOOL, "-l", "--type=3", exe});
    // The pattern is anchored at both ends, so exactly three icons may be listed: one left over
    // from the template under another id or language would fail it.
    EXPECT_TRUE(std::regex_search(listed.out, std::regex(R"(^--type=3 --name=1 --language=1033 .*\n)"
                                                         R"(--type=3 --name=2 --language=1033 .*\n)"
                                                         R"(--type=3 --name=3 --language=1033 .*\n$)")))
        << listed.out;
    // Each image by its new id, and the group that names them.
    const std::vector<ico_image> images = {dib_image(16, 16, 0xFF00FF00), png_image(32, 32, 0xFF0000FF),
                                           png_image(256, 256, 0x80FF0000)};
    // The group header in little-endian 16-bit fields: reserved 0, type 1 for icons, and a count
    // of 3.
    std::vector<uint8_t> group = {0, 0, 1, 0, 3, 0};
    for (size_t i = 0; i < images.size(); ++i) {
        const fs::path image = s / ("icon" + std::to_string(i + 1));
        const run_result extract = run({TOOL_WRESTOOL, "-x", "--raw", "--type=3", "--name=" + std::to_string(i + 1),
                                        "-o", image.string(), exe});
        ASSERT_EQ(extract.status, 0) << extract.err;
        EXPECT_EQ(read_bytes(image), images[i].bytes) << image;
        // An .ico file has a 6-byte header and then 16-byte entries, of which the last 4 bytes are
        // the image's file offset. A group entry keeps the first 12 bytes and ends in a 2-byte
        // resource id instead. For i = 1 this copies bytes 22 to 33 and adds the id 2.
        group.insert(group.end(), ico.begin() + 6 + 16 * i, ico.begin() + 6 + 16 * i + 12);
        group.insert(group.end(), {static_cast<uint8_t>(i + 1), 0});
    }
    const fs::path extracted = s / "group";
    const run_result extract = run({TOOL_WRESTOOL, "-x", "--raw", "--type=14", "-o", extracted.string(), exe});
    ASSERT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(read_bytes(extracted), group);
}

struct test_certificate {
    std::string key, cert;
};

// Returns the paths through `made` because gtest's ASSERT macros can be used only in functions
// returning void.
void make_certificate(const scratch& s, test_certificate& made) {
    ASSERT_STRNE(TOOL_OPENSSL, "") << "openssl is needed";
    made = {(s / "key.pem").string(), (s / "cert.pem").string()};
    // Makes a self-signed certificate, which can therefore serve as its own root in the later
    // verification. -nodes leaves the key without a passphrase, so that signing does not stop to
    // ask for one.
    const run_result r = run({TOOL_OPENSSL, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", made.key,
                              "-out", made.cert, "-subj", "/CN=tovras packer test", "-days", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
}

// Writes the signed copy to `out`, so a test can still use the unsigned file afterwards.
run_result sign(const test_certificate& c, const fs::path& in, const fs::path& out) {
    return run({TOOL_OSSLSIGNCODE, "sign", "-certs", c.cert, "-key", c.key, "-in", in.string(), "-out", out.string()});
}

TEST(pack_command, osslsigncode_checks_the_checksum_signs_and_verifies_the_packed_file) {
    ASSERT_STRNE(TOOL_OSSLSIGNCODE, "") << "osslsigncode is needed";
    scratch s;
    test_certificate certificate;
    make_certificate(s, certificate);
    make_app(s / "app");
    ASSERT_EQ(pack(pack_args(s / "app", s / "app.exe")).status, 0);

    // The file has no signature yet, so the exit status is not looked at, only the checksum
    // report. The first check makes sure that there is such a report; without it, the absence of
    // "invalid PE checksum" would prove nothing.
    const run_result unsigned_check = run({TOOL_OSSLSIGNCODE, "verify", "-in", (s / "app.exe").string()});
    EXPECT_NE(unsigned_check.out.find("PE checksum"), std::string::npos) << unsigned_check.out;
    EXPECT_EQ(unsigned_check.out.find("invalid PE checksum"), std::string::npos) << unsigned_check.out;

    const run_result signing = sign(certificate, s / "app.exe", s / "signed.exe");
    ASSERT_EQ(signing.status, 0) << signing.out << signing.err;
    // The signing certificate is given as the trusted root, since no system store knows it.
    const run_result verified =
        run({TOOL_OSSLSIGNCODE, "verify", "-in", (s / "signed.exe").string(), "-CAfile", certificate.cert});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_NE(verified.out.find("Signature verification: ok"), std::string::npos) << verified.out;

    // Signing appends data to the file and changes its headers; the packer must still find and
    // read the archive afterwards.
    const run_result listed = pack({"--list", (s / "signed.exe").string()});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // The certificate lies outside the resources: the seal still holds.
    const run_result verified_seal = pack({"--verify", (s / "signed.exe").string()});
    EXPECT_EQ(verified_seal.status, 0) << verified_seal.err;
    EXPECT_EQ(verified_seal.out, (s / "signed.exe").string() + ": ok\n");
}

TEST(pack_command, a_signed_template_loses_its_signature_with_a_warning) {
    ASSERT_STRNE(TOOL_OSSLSIGNCODE, "") << "osslsigncode is needed";
    ASSERT_STRNE(TOOL_OBJDUMP, "") << "x86_64-w64-mingw32-objdump is needed";
    scratch s;
    test_certificate certificate;
    make_certificate(s, certificate);
    // Signs a copy of the fixture template, so the two packs compared below differ in nothing but
    // the template's signature.
    ASSERT_EQ(sign(certificate, fixture("fixture_app.exe"), s / "signed_template.exe").status, 0);
    make_app(s / "app");

    const run_result packed = pack(pack_args(s / "app", s / "from_signed.exe", {"--level", "3"}, s / "signed_template.exe"));
    ASSERT_EQ(packed.status, 0) << packed.err;
    const std::string warning = "tovras-pack: warning: " + (s / "signed_template.exe").string() +
                                ": the Authenticode signature of the template is removed, since embedding the "
                                "archive changes what it signs; sign " +
                                (s / "from_signed.exe").string() + " afterwards\n";
    // Compares the first line alone, newline included, as the summary with its varying time
    // follows it. Without any newline, npos + 1 wraps to 0 and the empty string fails the
    // comparison.
    EXPECT_EQ(packed.err.substr(0, packed.err.find('\n') + 1), warning);
    ASSERT_EQ(pack(pack_args(s / "app", s / "from_plain.exe", {"--level", "3"})).status, 0);
    // Both packs use level 3, since another level could change the archive. Equality of the whole
    // files covers the headers too, so no trace of the certificate may stay in them.
    EXPECT_EQ(read_bytes(s / "from_signed.exe"), read_bytes(s / "from_plain.exe"))
        << "without its certificate the signed template packs as the unsigned one";

    const run_result dumped = run({TOOL_OBJDUMP, "-p", (s / "from_signed.exe").string()});
    // Entry 4 of the data directory locates the certificate table; address and size must both be
    // zero, or tools would look for a signature that is gone.
    EXPECT_NE(dumped.out.find("Entry 4 0000000000000000 00000000 Security Directory"), std::string::npos);
    // The message is searched for in both streams joined, so it does not matter which of them the
    // tool writes it to.
    const run_result check = run({TOOL_OSSLSIGNCODE, "verify", "-in", (s / "from_signed.exe").string()});
    EXPECT_NE((check.out + check.err).find("No signature found"), std::string::npos) << check.out << check.err;

    const run_result quiet =
        pack(pack_args(s / "app", s / "quiet.exe", {"--level", "3", "--quiet"}, s / "signed_template.exe"));
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "") << "--quiet prints only errors";
    EXPECT_EQ(quiet.out, "");
}

TEST(pack_command, output_does_not_depend_on_the_number_of_threads) {
    scratch s;
    // Under 8 MiB: jobs of 512 KiB, more of them than some counts have workers and fewer than others.
    make_app(s / "app", 6 << 20);
    // The 6 MiB of big.bin alone make 12 jobs of 512 KiB: more than 1, 3 or 4 workers can take at
    // once, and fewer than 16 workers, so some of those stay idle.
    for (const char* threads : {"1", "3", "4", "16"})
        ASSERT_EQ(pack(pack_args(s / "app", s / (std::string("t") + threads + ".exe"), {"--level", "3", "--threads",
                                                                                       threads}))
                      .status,
                  0);
    // Without --threads the packer picks the number itself, and that choice must not show in the
    // output either.
    ASSERT_EQ(pack(pack_args(s / "app", s / "all.exe", {"--level", "3"})).status, 0);
    const std::vector<uint8_t> one = read_bytes(s / "t1.exe");
    for (const char* other : {"t3.exe", "t4.exe", "t16.exe"}) EXPECT_EQ(one, read_bytes(s / other)) << other;
    EXPECT_EQ(one, read_bytes(s / "all.exe"));
}

// Runs tovras-pack with standard error on a pseudo-terminal; answers all
// it printed there.
std::string pack_on_terminal(const std::vector<std::string>& args, int& status) {
    std::vector<std::string> argv{TOVRAS_PACK_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    // The pointers refer into the strings of `argv`, so that vector has to be complete before this
    // loop: a later insertion could move the strings and leave the pointers dangling. The null
    // pointer at the end is what execv requires.
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    int terminal = -1;
    // The child gets the new terminal as its standard input, output and error, so the text read
    // back holds standard output as well.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(pointers[0], pointers.data());
        // Reached only when execv fails. _exit skips the exit handlers and the flushing of stream
        // buffers that the child copied from the test process; 127 is the shell's status for a
        // command that cannot be run.
        _exit(127);
    }
    std::string text;
    char buffer[4096];
    // Reads until the child's side of the terminal is closed, which Linux reports as an error and
    // not as end of file, hence the "> 0". Reading comes before waitpid: a child blocked on a full
    // terminal buffer would never exit.
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    int raw = 0;
    waitpid(pid, &raw, 0);
    // A child ended by a signal has no exit status; -1 stands for that and cannot equal a real
    // one.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    close(terminal);
    return text;
}

TEST(pack_command, progress_updates_in_place_on_a_terminal_then_the_summary) {
    scratch s;
    make_app(s / "app", 3 << 20);
    int status = -1;
    const std::string shown = pack_on_terminal(pack_args(s / "app", s / "app.exe", {"--level", "19"}), status);
    ASSERT_EQ(status, 0) << shown;
    EXPECT_TRUE(std::regex_search(shown, std::regex(R"(\rtovras-pack: \d/6 files, [0-9.]+ [KM]?i?B of 3\.0 MiB, )"
                                                    R"([0-9.]+ [KM]?i?B/s, \d+:\d\d left)")))
        << shown;
    EXPECT_TRUE(std::regex_search(shown, std::regex(R"(\rtovras-pack: template: [^\r\n]*\r?\n)"
                                                    R"(tovras-pack: .*app\.exe: 6 files, \d+ bytes in, \d+ bytes out )"
                                                    R"(\([0-9.]+%\), [0-9.]+ s\r?\n$)")))
        << shown;
}

// Goes through the search for a template in three steps with the same arguments: none at all, one
// in share, then one beside the packer as well.
TEST(pack_command, default_template_lies_beside_the_packer_or_in_share) {
    scratch s;
    make_app(s / "app", 100);
    fs::create_directories(s / "bin");
    // The packer looks near its own executable, so a copy in the scratch folder gives the test
    // control over what lies there.
    fs::copy_file(TOVRAS_PACK_EXE, s / "bin/tovras-pack");
    fs::permissions(s / "bin/tovras-pack", fs::perms::owner_exec, fs::perm_options::add);
    const std::vector<std::string> args = {(s / "bin/tovras-pack").string(), "--main", "app.dll", "--output",
                                           (s / "app.exe").string(), (s / "app").string()};

    const run_result none = run(args);
    EXPECT_EQ(none.status, 1);
    // The second path is expected with its "bin/.." as it stands, not shortened.
    EXPECT_EQ(none.err, "tovras-pack: error: no launcher template at " + (s / "bin/tovras-launcher.exe").string() +
                            " nor at " + (s / "bin/../share/tovras/tovras-launcher.exe").string() +
                            ": give --launcher FILE\n");
    EXPECT_FALSE(fs::exists(s / "app.exe"));

    fs::create_directories(s / "share/tovras");
    fs::copy_file(fixture("fixture_app.exe"), s / "share/tovras/tovras-launcher.exe");
    EXPECT_EQ(run(args).status, 0);
    EXPECT_TRUE(fs::exists(s / "app.exe"));

    // Beside the packer wins: a file there that is no template shows it is used.
    write_text(s / "bin/tovras-launcher.exe", "not a template");
    // The template in share is still there and would work, so this error can only come from the
    // file beside the packer.
    const run_result beside = run(args);
    EXPECT_EQ(beside.err, "tovras-pack: error: " + (s / "bin/tovras-launcher.exe").string() +
                              ": not a PE file (no MZ signature)\n");
}

struct template_case {
    const char* label;
    std::vector<std::string> options;
    uint16_t subsystem;     // the output's
    const char* list_line;  // what --list says of it
};

void PrintTo(const template_case& c, std::ostream* os) { *os << c.label; }

class template_choice : public ::testing::TestWithParam<template_case> {};

TEST_P(template_choice, packs_into_the_template_asked_for_and_list_names_it) {
    const template_case& c = GetParam();
    scratch s;
    make_app(s / "app", 100);
    const packer_with_templates packer(s);
    const run_result packed = packer.pack_with(c.options, s / "app", s / "app.exe");
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.err, "");
    EXPECT_EQ(subsystem_of(s / "app.exe"), c.subsystem);
    EXPECT_EQ(listed_line(s / "app.exe", "template: "), c.list_line);
}

// The cases cover no option at all, each option alone, one given twice, which is accepted, and one
// mixed with an unrelated option.
INSTANTIATE_TEST_SUITE_P(
    options, template_choice,
    ::testing::Values(template_case{"default", {}, 2, windowed_line},
                      template_case{"windowed", {"--windowed"}, 2, windowed_line},
                      template_case{"console", {"--console"}, 3, console_line},
                      template_case{"console_twice", {"--console", "--console"}, 3, console_line},
                      template_case{"windowed_among_other_options", {"--level", "3", "--windowed"}, 2,
                                    windowed_line}),
    label_name());

TEST(pack_command, a_launcher_option_overrides_the_default_template_whatever_its_kind) {
    scratch s;
    make_app(s / "app", 100);
    const packer_with_templates packer(s);
    const run_result packed =
        packer.pack_with({"--launcher", (packer.bin / "tovras-launcher-console.exe").string()}, s / "app", s / "app.exe");
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(listed_line(s / "app.exe", "template: "), console_line);
}

TEST(pack_command, a_missing_console_template_is_named_where_it_was_looked_for) {
    scratch s;
    make_app(s / "app", 100);
    const packer_with_templates packer(s);
    // The windowed template stays in place, so the failure below also shows that the packer does
    // not fall back to the other kind.
    fs::remove(packer.bin / "tovras-launcher-console.exe");
    const run_result packed = packer.pack_with({"--console"}, s / "app", s / "app.exe");
    EXPECT_EQ(packed.status, 1);
    EXPECT_EQ(packed.err, "tovras-pack: error: no launcher template at " +
                              (packer.bin / "tovras-launcher-console.exe").string() + " nor at " +
                              (packer.bin / "../share/tovras/tovras-launcher-console.exe").string() +
                              ": give --launcher FILE\n");
    EXPECT_FALSE(fs::exists(s / "app.exe"));
    // The windowed template is still found.
    EXPECT_EQ(packer.pack_with({}, s / "app", s / "app.exe").status, 0);
}

// The build places both real templates beside its tovras-pack: each option
// takes its own, and the output keeps the template's Subsystem.
TEST(pack_command, the_builds_own_templates_are_found_beside_the_packer) {
    scratch s;
    make_app(s / "app", 100);
    const fs::path beside = fs::path(TOVRAS_PACK_EXE).parent_path();
    ASSERT_EQ(subsystem_of(beside / "tovras-launcher.exe"), 2);
    ASSERT_EQ(subsystem_of(beside / "tovras-launcher-console.exe"), 3);
    for (const auto& [option, line] : {std::pair<std::string, std::string>{"--windowed", windowed_line},
                                       std::pair<std::string, std::string>{"--console", console_line}}) {
        SCOPED_TRACE(option);
        const fs::path out = s / (option.substr(2) + ".exe");
        const run_result packed = pack({"--quiet", option, "--main", "app.dll", "--output", out.string(),
                                        (s / "app").string()});
        ASSERT_EQ(packed.status, 0) << packed.err;
        EXPECT_EQ(listed_line(out, "template: "), line);
    }
}

struct listed_template_case {
    const char* label;
    uint32_t subsystem;  // written into the fixture template
    const char* list_line;
};

void PrintTo(const listed_template_case& c, std::ostream* os) { *os << c.label; }

class listed_template : public ::testing::TestWithParam<listed_template_case> {};

TEST_P(listed_template, is_told_from_the_subsystem) {
    scratch s;
    write_bytes(s / "template.exe", patched(fixture("fixture_app.exe"), 24 + 68, GetParam().subsystem, 2));
    pack_with_archive_bytes(s / "template.exe", expected_archive_of_one_file(s), s / "packed.exe");
    EXPECT_EQ(listed_line(s / "packed.exe", "template: "), GetParam().list_line);
}

// Besides the two known kinds, one value below them and one above: these must be reported by
// number and not taken for either kind.
INSTANTIATE_TEST_SUITE_P(
    subsystems, listed_template,
    ::testing::Values(listed_template_case{"gui", 2, windowed_line}, listed_template_case{"cui", 3, console_line},
                      listed_template_case{"native", 1, "template: neither windowed nor console (subsystem 1)"},
                      listed_template_case{"efi_application", 10,
                                           "template: neither windowed nor console (subsystem 10)"}),
    label_name());

TEST(pack_command, help_and_version) {
    const run_result help = pack({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: tovras-pack --main NAME --output FILE [--console | --windowed | --launcher FILE]\n",
                             0),
              0u)
        << help.out;
    EXPECT_NE(help.out.find("--list FILE.exe"), std::string::npos);
    EXPECT_NE(help.out.find("\n  --verify FILE.exe "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("\n  --extract FILE.exe DIR\n"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("\n  extern \"C\" __declspec(dllexport) int run_code(int argc, wchar_t** argv)\n"),
              std::string::npos)
        << help.out;
    for (const char* option : {"--console ", "--windowed ", "--strict ", "--force ", "--exclude PATTERN ",
                               "--dll-path DIR ", "--toolchain COMPILER\n"})
        EXPECT_NE(help.out.find(std::string("\n  ") + option), std::string::npos) << option << "\n" << help.out;
    EXPECT_NE(help.out.find("\nExit status: 0 success, 1 failure, 2 usage error.\n"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");

    // A value beside --help is not judged: help is what was asked for.
    const run_result help_beside_a_bad_value = pack({"--level", "0", "--help"});
    EXPECT_EQ(help_beside_a_bad_value.status, 0);
    EXPECT_EQ(help_beside_a_bad_value.out, help.out);

    // Without arguments: the same usage, as a usage error.
    const run_result bare = pack({});
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.out, "");
    EXPECT_EQ(bare.err, help.out);

    const run_result version = pack({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex(R"(tovras-pack \d+\.\d+\.\d+\n)"))) << version.out;
}

}  // namespace

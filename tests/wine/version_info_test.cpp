// The version information of packed executables as Windows' own version
// API reads it (GetFileVersionInfoW, VerQueryValueW): copied from a main
// library that has it, set by the options, and made from the options alone
// for a library without it.
#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/host_program.h"
#include "tests/support/label_name.h"
#include "tests/wine/app_support.h"
#include "tests/wine/wine_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tovras_test;

// The options go to the packer, while the status is the reader's. As the status defaults to 0, a
// case names it only when the reader is to find nothing.
struct version_case {
    const char* label;
    const char* library;  // of the Windows build's fixtures
    std::vector<std::string> options;
    std::string expected;  // what the reader prints; OUT stands for the output's file name
    int status = 0;        // the reader's: 1 for no version information
};

// gtest finds this function by the argument's type and prints the label instead of the bytes of
// the struct.
void PrintTo(const version_case& c, std::ostream* os) { *os << c.label; }

class packed_version : public ::testing::TestWithParam<version_case> {};

// Packs with the host's packer, then has a Windows program read the result under Wine. What is
// compared is thus what the system's version API returns, not the packer's own idea of the
// resource.
TEST_P(packed_version, reads_back_through_the_version_api) {
    const version_case& c = GetParam();
    const fs::path dir = wine::test_dir();
    fs::create_directories(dir / "app");
    fs::copy_file(wine::fixture(c.library), dir / "app" / "main.dll");
    // Each case writes a file named after its label, so the OriginalFilename expected below
    // differs from case to case.
    const std::string output = std::string(c.label) + ".exe";
    std::string command = shell_quoted(TOVRAS_PACK) + " --quiet --level 3 --main main.dll --output " +
                          shell_quoted((dir / output).string());
    // The options pass through the host's shell, so each is quoted: "5.6 beta" has to arrive as
    // one argument, and the parentheses of "(c) 2027" must not be read as shell syntax.
    for (const std::string& option : c.options) {
        command += ' ';
        command += shell_quoted(option);
    }
    int status = 0;
    const std::string packed = command_output(command + " " + shell_quoted((dir / "app").string()), &status);
    ASSERT_EQ(status, 0) << packed;
    // The reader runs without the harness, so its result is in wine_status and the optional status
    // stays unset.
    const wine::result read = wine::run(wine::fixture("tovras-test-version-reader.exe"),
                                        {wine::windows_path(dir / output)});
    EXPECT_EQ(read.wine_status, c.status) << read.out << read.err;
    std::string expected = c.expected;
    // Replaces the first OUT only, so an expectation may hold one placeholder. In the case
    // "copied", "OriginalFilename=OUT" becomes "OriginalFilename=copied.exe"; the case without
    // version information has none and stays as it is.
    if (expected.find("OUT") != std::string::npos) expected.replace(expected.find("OUT"), 3, output);
    // The whole text is compared, so the order of the strings counts, and a string that should be
    // absent fails the test as well.
    EXPECT_EQ(read.out, expected);
}

// A version given as text fills two places: "5.6 beta" stays whole in the string ProductVersion,
// while the fixed field takes its numbers and pads them to 5.6.0.0. What no option names keeps the
// library's value, such as InternalName and the translation 040704B0. For a library without
// version information, strings that no option gives are left out, such as CompanyName in
// "made_from_the_options".
INSTANTIATE_TEST_SUITE_P(
    cases, packed_version,
    ::testing::Values(
        version_case{"copied", "tovras-test-versioned.dll", {},
                     "fixed.FileVersion=3.1.4.1\n"
                     "fixed.ProductVersion=3.1.0.0\n"
                     "fixed.FileType=1\n"
                     "Translation=040704B0\n"
                     "CompanyName=Fixture Works\n"
                     "FileDescription=Fixture library\n"
                     "FileVersion=3.1.4.1\n"
                     "InternalName=versioned\n"
                     "LegalCopyright=Copyright 2026 Fixture Works\n"
                     "OriginalFilename=OUT\n"
                     "ProductName=Fixture Product\n"
                     "ProductVersion=3.1\n"},
        version_case{"overridden",
                     "tovras-test-versioned.dll",
                     {"--product-name", "R\xC3\xA9sum\xC3\xA9 Pro", "--product-version", "5.6 beta", "--file-version",
                      "7.8.9.10", "--file-description", "The description", "--company", "Other Works",
                      "--copyright", "(c) 2027"},
                     "fixed.FileVersion=7.8.9.10\n"
                     "fixed.ProductVersion=5.6.0.0\n"
                     "fixed.FileType=1\n"
                     "Translation=040704B0\n"
                     "CompanyName=Other Works\n"
                     "FileDescription=The description\n"
                     "FileVersion=7.8.9.10\n"
                     "InternalName=versioned\n"
                     "LegalCopyright=(c) 2027\n"
                     "OriginalFilename=OUT\n"
                     "ProductName=R\xC3\xA9sum\xC3\xA9 Pro\n"
                     "ProductVersion=5.6 beta\n"},
        version_case{"made_from_the_options",
                     "tovras-test-app.dll",
                     {"--file-version", "1.2.3.4", "--product-version", "1.2.3.4", "--product-name", "Made"},
                     "fixed.FileVersion=1.2.3.4\n"
                     "fixed.ProductVersion=1.2.3.4\n"
                     "fixed.FileType=1\n"
                     "Translation=040904B0\n"
                     "FileVersion=1.2.3.4\n"
                     "OriginalFilename=OUT\n"
                     "ProductName=Made\n"
                     "ProductVersion=1.2.3.4\n"},
        version_case{"none_without_either", "tovras-test-app.dll", {},
                     "no version information\n", 1}),
    label_name());

// The packer's Windows build reads the library's version information and the
// manifest file as the host's does: the same bytes.
TEST(packed_version, the_packers_windows_build_writes_the_same_bytes) {
    // The parameterized cases run under the suite name "cases/packed_version", so this plain test
    // can use the name packed_version without mixing two fixture classes in one suite.
    const fs::path dir = wine::test_dir();
    fs::create_directories(dir / "app");
    // Both outputs are called app.exe and lie in folders of their own, because the version
    // information records the output's file name: two different names would make the files differ.
    fs::create_directories(dir / "host");
    fs::create_directories(dir / "windows");
    fs::copy_file(wine::fixture("tovras-test-versioned.dll"), dir / "app" / "main.dll");
    write_file(dir / "m.xml", "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"/>\n");
    // Both builds get these same options. What is added afterwards differs only in the form of the
    // paths, Windows paths for one and host paths for the other.
    const std::vector<std::string> options = {"--quiet", "--level", "3", "--main", "main.dll", "--product-name",
                                              "P", "--file-version", "1.2.3.4", "--company", "C"};
    std::vector<std::string> windows = options;
    windows.insert(windows.end(), {"--manifest", wine::windows_path(dir / "m.xml"), "--output",
                                   wine::windows_path(dir / "windows" / "app.exe"), wine::windows_path(dir / "app")});
    // These arguments go to the program as a list without a shell in between, so they are not
    // quoted, unlike those of the host's command below.
    const wine::result packed = wine::run(wine::windows_dir() / "tovras-pack.exe", windows);
    ASSERT_EQ(packed.wine_status, 0) << packed.out << packed.err;
    std::string command = shell_quoted(TOVRAS_PACK);
    for (const std::string& option : options) {
        command += ' ';
        command += shell_quoted(option);
    }
    command += " --manifest " + shell_quoted((dir / "m.xml").string()) + " --output " +
               shell_quoted((dir / "host" / "app.exe").string()) + " " + shell_quoted((dir / "app").string());
    int status = 0;
    const std::string host = command_output(command, &status);
    ASSERT_EQ(status, 0) << host;
    // Comparing the complete files also covers the launcher, the archive and the manifest, not the
    // version information alone.
    EXPECT_EQ(read_file(dir / "windows" / "app.exe"), read_file(dir / "host" / "app.exe"));
}

// The Windows build reads a manifest with the expat it builds from source:
// it refuses one with the reason and the line that the host's gives.
TEST(packed_version, the_packers_windows_build_refuses_a_manifest_as_the_hosts_does) {
    const fs::path dir = wine::test_dir();
    fs::create_directories(dir / "app");
    fs::copy_file(wine::fixture("tovras-test-app.dll"), dir / "app" / "main.dll");
    // A valid opening tag on a single line, so the line numbers expected below follow from the
    // text each case puts around it.
    const std::string root = "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">";
    const struct {
        std::string text, reason;
    } refusals[] = {
        {root + "\n<a></b></assembly>", "not well-formed XML (line 2: mismatched tag)"},
        {"<!--\n-->\n<!DOCTYPE assembly>" + root + "</assembly>",
         "not well-formed XML (line 3: a DOCTYPE declaration, which a manifest does not take)"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + root + "</assembly>",
         "not well-formed XML (line 1: declared as ISO-8859-1; only UTF-8 is taken)"},
        {"<a:assembly xmlns:a='urn:schemas-microsoft-com:asm.v1'/>",
         "not an assembly manifest (<a:assembly> has no manifestVersion=\"1.0\")"},
    };
    // The same manifest path is written anew for each text. The output path is shared too, so an
    // app.exe left by one case would also fail the cases after it.
    for (const auto& refusal : refusals) {
        write_file(dir / "m.xml", refusal.text);
        const wine::result r = wine::run(wine::windows_dir() / "tovras-pack.exe",
                                         {"--quiet", "--main", "main.dll", "--manifest", wine::windows_path(dir / "m.xml"),
                                          "--output", wine::windows_path(dir / "app.exe"), wine::windows_path(dir / "app")});
        EXPECT_EQ(r.wine_status, 1) << refusal.reason;
        // The message starts with the manifest's path exactly as it was given, here in Windows
        // form, and the line ends with the Windows line ending.
        EXPECT_EQ(r.err, "tovras-pack: error: " + wine::windows_path(dir / "m.xml") + ": " + refusal.reason + "\r\n");
        // A refused manifest must leave no output at all, not even a partial one.
        EXPECT_FALSE(fs::exists(dir / "app.exe")) << refusal.reason;
    }
}

}  // namespace

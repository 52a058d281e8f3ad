// The template launcher as it ships, and a launcher whose archive has the
// wrong signature, under Wine: the exact Header failure, and an image that
// imports only system DLLs and carries its manifest and icon.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/archive_builder.h"
#include "tests/support/files.h"
#include "tests/support/host_program.h"
#include "tests/wine/wine_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tovras_test;

const char header_failure[] = "Error, couldn't find attached data header.\r\n";

fs::path template_launcher() { return wine::windows_dir() / "tovras-launcher.exe"; }

TEST(template_launcher, without_an_archive_fails_with_the_header_failure) {
    wine::result ran = wine::run_harnessed(template_launcher(), {});
    ASSERT_TRUE(ran.status.has_value()) << ran.err;
    EXPECT_EQ(*ran.status, 2u);
    EXPECT_EQ(ran.out, header_failure);
    EXPECT_EQ(ran.err, "");
}

TEST(template_launcher, with_a_wrong_signature_fails_with_the_header_failure) {
    fs::path dir = wine::test_dir();
    // A real frame (one empty raw block) behind a signature with its last byte wrong.
    std::string resource = archive_resource(raw_block_frame(""), false);
    resource[archive_signature_size - 1] = 'X';
    write_file(dir / "archive.bin", resource);
    fs::path launcher = wine::link_launcher(dir / "archive.bin", dir / "wrong.exe");
    wine::result ran = wine::run_harnessed(launcher, {"x"});
    ASSERT_TRUE(ran.status.has_value()) << ran.err;
    EXPECT_EQ(*ran.status, 2u);
    EXPECT_EQ(ran.out, header_failure);
    EXPECT_EQ(ran.err, "");
}

TEST(template_launcher, is_a_gui_program_importing_only_system_dlls) {
    int status = 0;
    std::string dump = command_output("x86_64-w64-mingw32-objdump -p '" + template_launcher().string() + "'",
                                            &status);
    ASSERT_EQ(status, 0) << dump;
    EXPECT_NE(dump.find("Subsystem\t\t00000002\t(Windows GUI)"), std::string::npos) << dump;
    std::vector<std::string> imports;
    for (size_t at = dump.find("DLL Name: "); at != std::string::npos; at = dump.find("DLL Name: ", at + 1))
        imports.push_back(dump.substr(at + 10, dump.find('\n', at) - at - 10));
    ASSERT_FALSE(imports.empty());
    const std::vector<std::string> system_dlls = {"KERNEL32.dll", "msvcrt.dll", "SHELL32.dll", "ADVAPI32.dll",
                                                  "USER32.dll", "api-ms-win-core-synch-l1-2-0.dll"};
    for (const std::string& dll : imports)
        EXPECT_NE(std::find(system_dlls.begin(), system_dlls.end(), dll), system_dlls.end())
            << dll << " is not a system DLL";
}

TEST(template_launcher, carries_its_manifest_and_icon) {
    std::string listing = command_output("wrestool -l '" + template_launcher().string() + "'");
    EXPECT_NE(listing.find("--type=24 --name=1 "), std::string::npos) << listing;
    EXPECT_NE(listing.find("type=group_icon"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("--type=" + std::to_string(archive_resource_type) + " "), std::string::npos)
        << "the template carries no archive";

    fs::path dir = wine::test_dir();
    // The icon group: a 6-byte header, then 14 bytes an image whose first byte is the width (0 for 256).
    command_output("wrestool -x --raw -t 14 '" + template_launcher().string() + "' -o '" +
                         (dir / "group.bin").string() + "'");
    std::string group = read_file(dir / "group.bin");
    ASSERT_GE(group.size(), 6u) << listing;
    std::vector<int> widths;
    size_t count = static_cast<unsigned char>(group[4]) | static_cast<unsigned char>(group[5]) << 8;
    for (size_t i = 0; i < count && 6 + 14 * i < group.size(); ++i) {
        int width = static_cast<unsigned char>(group[6 + 14 * i]);
        widths.push_back(width == 0 ? 256 : width);
    }
    std::sort(widths.begin(), widths.end());
    EXPECT_EQ(widths, (std::vector<int>{16, 32, 48, 256}));

    std::string manifest = command_output("wrestool -x --raw -t 24 -n 1 '" + template_launcher().string() +
                                                "' -o '" + (dir / "manifest.xml").string() + "'");
    EXPECT_EQ(read_file(dir / "manifest.xml"), read_file(wine::source_dir() / "resources/tovras.manifest"));
}

}  // namespace

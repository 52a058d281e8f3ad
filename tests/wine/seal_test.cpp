// The seal, checked by the real launcher under Wine: a packed executable
// whose archive still decodes after one byte was flipped, but to other
// bytes, ends with the Decode failure before any child, leaving nothing;
// the same archive without its seal, as another writer would place it, runs
// as before, and so does the executable unflipped.
#include <algorithm>  // std::search

#include <gtest/gtest.h>

#include "payload/archive_format.h"
#include "tests/support/files.h"
#include "tests/support/host_program.h"
#include "tests/wine/app_support.h"
#include "tests/wine/wine_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tovras_test;

const char decode_failure[] = "Error, couldn't decode attached data.\r\n";

// Bytes that zstd cannot shrink, so that it stores them as they are: a
// flip among them decodes, to other bytes, wherever it lies.
std::string incompressible(size_t size) {
    std::string bytes(size, '\0');
    uint64_t state = 0x9E3779B97F4A7C15u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<char>(state >> 56);
    }
    return bytes;
}

struct sealed_run {
    wine::result ran;
    bool marked = false;            // the application ran as far as its first command
    std::vector<std::string> left;  // what stands in TMP afterwards
};

sealed_run run_marked(const fs::path& launcher) {
    const fs::path temp = launcher.parent_path() / ("tmp-" + launcher.stem().string());
    const fs::path marker = launcher.parent_path() / ("ran-" + launcher.stem().string());
    fs::create_directories(temp);
    wine::options how;
    how.env = {{"TMP", wine::windows_path(temp)}, {"TEST_APP", "mark=" + wine::windows_path(marker) + ";list;status=5"}};
    sealed_run run{wine::run_harnessed(launcher, {}, how)};
    run.marked = fs::exists(marker);
    run.left = list_dir(temp);
    return run;
}

TEST(seal, a_flipped_byte_that_still_decodes_ends_with_the_decode_failure_and_no_child) {
    const fs::path dir = wine::test_dir();
    const std::string noise = incompressible(256 * 1024);
    fs::create_directories(dir / "app");
    fs::copy_file(wine::fixture("tovras-test-app.dll"), dir / "app/main.dll");
    write_file(dir / "app/noise.bin", noise);
    wine::pack_folder(dir / "app", dir / "sealed.exe", "--level 3");

    const sealed_run whole = run_marked(dir / "sealed.exe");
    ASSERT_TRUE(whole.ran.status.has_value()) << whole.ran.err;
    EXPECT_EQ(*whole.ran.status, 5u) << whole.ran.out;
    EXPECT_TRUE(whole.marked);
    EXPECT_EQ(wine::parse_listing(whole.ran.out)["noise.bin"], wine::listing_entry(noise));

    // One byte in the middle of the noise, which the frame holds as it is.
    std::string exe = read_file(dir / "sealed.exe");
    const std::string probe = noise.substr(noise.size() / 2, 64);
    const size_t at = exe.find(probe);
    ASSERT_NE(at, std::string::npos) << "the noise is not stored raw";
    exe[at] ^= 0x20;
    write_file(dir / "flipped.exe", exe);

    // The archive of the flipped executable, placed without its seal, decodes
    // to the altered bytes and runs them: only the seal tells.
    int status = 0;
    command_output("wrestool -x --raw -t " + std::to_string(archive_resource_type) + " -n " +
                       std::to_string(archive_resource_id) + " " + shell_quoted((dir / "flipped.exe").string()) +
                       " -o " + shell_quoted((dir / "flipped-archive.bin").string()),
                   &status);
    ASSERT_EQ(status, 0);
    const fs::path unsealed = wine::link_launcher(dir / "flipped-archive.bin", dir / "unsealed.exe");
    const sealed_run unchecked = run_marked(unsealed);
    ASSERT_TRUE(unchecked.ran.status.has_value()) << unchecked.ran.err;
    EXPECT_EQ(*unchecked.ran.status, 5u) << unchecked.ran.out;
    std::string altered = noise;
    altered[noise.size() / 2] ^= 0x20;
    EXPECT_EQ(wine::parse_listing(unchecked.ran.out)["noise.bin"], wine::listing_entry(altered));
    EXPECT_EQ(unchecked.left, std::vector<std::string>{});

    const sealed_run refused = run_marked(dir / "flipped.exe");
    ASSERT_TRUE(refused.ran.status.has_value()) << refused.ran.err;
    EXPECT_EQ(*refused.ran.status, 2u);
    EXPECT_EQ(refused.ran.out, decode_failure);
    EXPECT_EQ(refused.ran.err, "");
    EXPECT_FALSE(refused.marked) << "the application ran";
    EXPECT_EQ(refused.left, std::vector<std::string>{});
}

}  // namespace

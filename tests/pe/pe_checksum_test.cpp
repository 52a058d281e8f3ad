// The checksum against the one the mingw linker wrote into the fixtures.
#include "pe/pe_checksum.h"

#include <algorithm>  // std::min

#include <gtest/gtest.h>

#include "pe/byte_io.h"
#include "tests/packer/test_support.h"
#include "tests/support/label_name.h"

using namespace tovras_test;

namespace {

// 0x3C holds the offset of the PE signature; 4 bytes of signature and 20 of file header follow,
// and the checksum lies 64 bytes into the optional header, in PE32 and PE32+ alike.
uint32_t checksum_field_offset(const std::vector<uint8_t>& image) { return tovras::load_u32(&image[0x3C]) + 24 + 64; }

struct checksum_case {
    const char* label;
    const char* file;
    size_t chunk;  // 0: the whole file at once
};

void PrintTo(const checksum_case& c, std::ostream* os) { *os << c.label; }

class pe_checksum : public ::testing::TestWithParam<checksum_case> {};

// `state` carries the sum from one call to the next, so the split must not change the result.
// Chunks of 1, 3 and 4093 bytes are odd and cut through the 16-bit words that the checksum adds
// up.
TEST_P(pe_checksum, matches_the_linker_in_chunks_of_any_size) {
    const checksum_case& c = GetParam();
    const std::vector<uint8_t> image = read_bytes(fixture(c.file));
    const uint32_t written = tovras::load_u32(&image[checksum_field_offset(image)]);
    ASSERT_NE(written, 0u) << "the linker wrote no checksum";
    const size_t chunk = c.chunk != 0 ? c.chunk : image.size();
    tovras::pe_checksum state;
    // Set before the first bytes go in, since the checksum's own field does not count towards the
    // sum.
    state.field_offset = checksum_field_offset(image);
    for (size_t at = 0; at < image.size(); at += chunk)
        tovras::add_checksum_bytes(state, &image[at], std::min(chunk, image.size() - at));
    EXPECT_EQ(tovras::finish_checksum(state), written);
}

INSTANTIATE_TEST_SUITE_P(
    fixtures, pe_checksum,
    ::testing::Values(checksum_case{"exe_whole", "fixture_app.exe", 0}, checksum_case{"exe_bytes", "fixture_app.exe", 1},
                      checksum_case{"exe_odd_chunks", "fixture_app.exe", 3},
                      checksum_case{"exe_near_pages", "fixture_app.exe", 4093},
                      checksum_case{"dll_whole", "fixture_main.dll", 0}, checksum_case{"dll_bytes", "fixture_main.dll", 1},
                      checksum_case{"dll_odd_chunks", "fixture_main.dll", 3},
                      checksum_case{"dll_near_pages", "fixture_main.dll", 4093}),
    label_name());

}  // namespace

// The checksum against the one the mingw linker wrote into the fixtures.
#include "packer/pe_checksum.h"

#include <gtest/gtest.h>

#include "packer/byte_io.h"
#include "test_support.h"

using namespace tovras_test;

namespace {

// The field at 0x3C gives the offset of the PE signature. The signature (4 bytes) and the COFF
// header (20) make the 24, and CheckSum lies 64 bytes into the optional header, in PE32 and PE32+
// alike.
uint32_t checksum_field_offset(const std::vector<uint8_t>& image) { return tovras::load_u32(&image[0x3C]) + 24 + 64; }

TEST(pe_checksum, matches_the_linker_in_chunks_of_any_size) {
    for (const char* name : {"fixture_app.exe", "fixture_main.dll"}) {
        const std::vector<uint8_t> image = read_bytes(fixture(name));
        const uint32_t written = tovras::load_u32(&image[checksum_field_offset(image)]);
        ASSERT_NE(written, 0u) << name << ": the linker wrote no checksum";
        for (size_t chunk : {image.size(), size_t{1}, size_t{3}, size_t{4093}}) {
            tovras::pe_checksum state;
            state.field_offset = checksum_field_offset(image);
            // The checksum sums 16-bit words, so chunks of 1, 3 and 4093 bytes split words and the
            // field itself between calls.
            for (size_t at = 0; at < image.size(); at += chunk)
                tovras::add_checksum_bytes(state, &image[at], std::min(chunk, image.size() - at));
            EXPECT_EQ(tovras::finish_checksum(state), written) << name << " in chunks of " << chunk;
        }
    }
}

}  // namespace

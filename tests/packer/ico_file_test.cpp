// Icon files: every image with its directory fields, and each way a file
// can fail to be one.
#include "packer/carried/ico_file.h"

#include <gtest/gtest.h>

#include "test_ico.h"
#include "test_support.h"
#include "tests/support/label_name.h"

using namespace tovras_test;

namespace {

// Icon files are assembled in memory, parsed, and compared with the images they were made from;
// damaged ones are made by changing a few bytes of a good file. A refusal row holds a function
// that makes the bytes and the reason the parser must give for them. The byte offsets used below
// follow the icon format: a 6-byte header, then a 16-byte directory entry, so the only image of
// good() begins at offset 22. The last test goes through the file system instead.
TEST(ico_file, parses_bitmap_and_png_images_with_their_directory_fields) {
    // The three sizes cover both kinds of image and the one size that does not fit the directory's
    // single byte.
    const std::vector<ico_image> images = {dib_image(16, 16, 0xFF0000FF), png_image(48, 48, 0x8000FF00),
                                           png_image(256, 256, 0xFFFF0000)};
    std::vector<tovras::icon_image> parsed;
    ASSERT_EQ(outcome(tovras::parse_ico(make_ico(images), parsed)), "");
    ASSERT_EQ(parsed.size(), 3u);
    for (size_t i = 0; i < images.size(); ++i) {
        // The directory keeps a size in one byte: 48 & 0xFF stays 48, while 256 & 0xFF is 0, which
        // is what the parser must hand on untranslated.
        EXPECT_EQ(parsed[i].width, images[i].width & 0xFF) << i;
        EXPECT_EQ(parsed[i].height, images[i].height & 0xFF) << i;
        EXPECT_EQ(parsed[i].planes, 1) << i;
        EXPECT_EQ(parsed[i].bit_count, 32) << i;
        EXPECT_EQ(parsed[i].bytes, images[i].bytes) << i;
    }
    EXPECT_EQ(parsed[2].width, 0) << "256 pixels are written as 0";
}

// An icon file of one 16-pixel bitmap.
std::vector<uint8_t> good() { return make_ico({dib_image(16, 16, 0xFF000000)}); }

// Answers good() with the byte at `at` set to `value`.
std::vector<uint8_t> with(size_t at, uint8_t value) {
    std::vector<uint8_t> b = good();
    // The index is not checked, so `at` must lie inside the file. The rows use header offsets 0,
    // 2, 4 and 5 and offset 18, the low byte of the image's offset.
    b[at] = value;
    return b;
}

// The bytes come from a plain function pointer, so a row's lambda may capture nothing; it runs
// when the test does.
struct refusal_case {
    const char* label;
    std::vector<uint8_t> (*bytes)();
    const char* error;
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.label; }

class ico_refusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(ico_refusal, says_why_the_bytes_are_no_icon_file) {
    std::vector<tovras::icon_image> parsed;
    EXPECT_EQ(outcome(tovras::parse_ico(GetParam().bytes(), parsed)), std::string("input: ") + GetParam().error);
}

// Each row is meant to pass the checks before the one it names. Setting byte 18 to 0xFF moves the
// image's start from 22 to 255 with its size unchanged, so it runs 233 bytes past the end.
INSTANTIATE_TEST_SUITE_P(
    cases, ico_refusal,
    ::testing::Values(
        refusal_case{"shorter_than_the_header", [] { return std::vector<uint8_t>{0, 0, 1, 0}; },
                     "not an icon file (shorter than its 6-byte header)"},
        refusal_case{"reserved_field", [] { return with(0, 1); }, "not an icon file (no icon header)"},
        refusal_case{"other_type", [] { return with(2, 7); }, "not an icon file (no icon header)"},
        refusal_case{"cursor", [] { return with(2, 2); }, "a cursor file, not an icon file"},
        refusal_case{"no_images", [] { return with(4, 0); }, "an icon file without images"},
        refusal_case{"more_images_than_the_file_holds", [] { return with(5, 0x10); },  // 4097 images
                     "damaged icon file (its directory is cut short)"},
        refusal_case{"cut_directory",
                     [] {
                         const std::vector<uint8_t> b = good();
                         // Twelve bytes keep the whole header, which still announces one image,
                         // but only 6 of the 16 bytes of its directory entry.
                         return std::vector<uint8_t>(b.begin(), b.begin() + 12);
                     },
                     "damaged icon file (its directory is cut short)"},
        refusal_case{"cut_image",
                     [] {
                         const std::vector<uint8_t> b = good();
                         // The image reaches to the end of the file, so one byte less is enough to
                         // put its end outside.
                         return std::vector<uint8_t>(b.begin(), b.end() - 1);
                     },
                     "damaged icon file (image 1 lies beyond the end of the file)"},
        refusal_case{"image_offset_beyond_the_end", [] { return with(18, 0xFF); },
                     "damaged icon file (image 1 lies beyond the end of the file)"},
        refusal_case{"image_neither_png_nor_bitmap",
                     [] {
                         std::vector<uint8_t> b = good();
                         // Filling starts at 22, behind the header and the directory entry, so
                         // that only the image's own signature is wrong.
                         std::fill(b.begin() + 22, b.end(), 0x55);
                         return b;
                     },
                     "damaged icon file (image 1 is neither a PNG nor a bitmap)"},
        refusal_case{"empty_image",
                     [] {
                         std::vector<uint8_t> b = good();
                         std::fill(b.begin() + 14, b.begin() + 18, 0);  // the image's size
                         return b;
                     },
                     "damaged icon file (image 1 is empty)"}),
    label_name());

TEST(ico_file, names_the_reason_a_file_cannot_be_read) {
    scratch s;
    std::vector<tovras::icon_image> parsed;
    EXPECT_EQ(outcome(tovras::read_ico_file(s / "missing.ico", parsed)), "unreadable: No such file or directory");
    // The scratch folder itself stands in for a path that exists but is no file.
    EXPECT_EQ(outcome(tovras::read_ico_file(s.dir, parsed)), "unreadable: not a regular file");
    write_bytes(s / "ok.ico", make_ico({png_image(32, 32, 0xFF123456)}));
    EXPECT_EQ(outcome(tovras::read_ico_file(s / "ok.ico", parsed)), "");
    // The three reads share one vector, so a size of 1 also shows that the failed ones left no
    // image in the result.
    EXPECT_EQ(parsed.size(), 1u);
}

}  // namespace

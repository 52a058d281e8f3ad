// Icon files: every image with its directory fields, and each way a file
// can fail to be one.
#include "packer/ico_file.h"

#include <gtest/gtest.h>

#include "test_ico.h"
#include "test_support.h"

using namespace tovras_test;

namespace {

TEST(ico_file, parses_bitmap_and_png_images_with_their_directory_fields) {
    const std::vector<ico_image> images = {dib_image(16, 16, 0xFF0000FF), png_image(48, 48, 0x8000FF00),
                                           png_image(256, 256, 0xFFFF0000)};
    std::vector<tovras::icon_image> parsed;
    ASSERT_EQ(tovras::parse_ico(make_ico(images), parsed), "");
    ASSERT_EQ(parsed.size(), 3u);
    for (size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(parsed[i].width, images[i].width & 0xFF) << i;
        EXPECT_EQ(parsed[i].height, images[i].height & 0xFF) << i;
        EXPECT_EQ(parsed[i].planes, 1) << i;
        EXPECT_EQ(parsed[i].bit_count, 32) << i;
        EXPECT_EQ(parsed[i].bytes, images[i].bytes) << i;
    }
    EXPECT_EQ(parsed[2].width, 0) << "256 pixels are written as 0";
}

TEST(ico_file, refuses_what_is_not_an_icon_file) {
    const std::vector<uint8_t> good = make_ico({dib_image(16, 16, 0xFF000000)});
    auto with = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> b = good;
        b[at] = value;
        return b;
    };
    std::vector<uint8_t> cut_directory(good.begin(), good.begin() + 12);
    std::vector<uint8_t> cut_image(good.begin(), good.end() - 1);
    std::vector<uint8_t> garbage_image = good;
    std::fill(garbage_image.begin() + 22, garbage_image.end(), 0x55);
    const struct {
        std::vector<uint8_t> bytes;
        const char* error;
    } cases[] = {
        {{0, 0, 1, 0}, "not an icon file (shorter than its 6-byte header)"},
        {with(0, 1), "not an icon file (no icon header)"},
        {with(2, 7), "not an icon file (no icon header)"},
        {with(2, 2), "a cursor file, not an icon file"},
        {with(4, 0), "an icon file without images"},
        {with(5, 0x10), "damaged icon file (its directory is cut short)"},  // 4097 images
        {cut_directory, "damaged icon file (its directory is cut short)"},
        {cut_image, "damaged icon file (image 1 lies beyond the end of the file)"},
        {with(18, 0xFF), "damaged icon file (image 1 lies beyond the end of the file)"},  // its offset
        {garbage_image, "damaged icon file (image 1 is neither a PNG nor a bitmap)"},
    };
    for (const auto& c : cases) {
        std::vector<tovras::icon_image> parsed;
        EXPECT_EQ(tovras::parse_ico(c.bytes, parsed), c.error);
    }
    std::vector<uint8_t> empty_image = good;
    std::fill(empty_image.begin() + 14, empty_image.begin() + 18, 0);  // the image's size
    std::vector<tovras::icon_image> parsed;
    EXPECT_EQ(tovras::parse_ico(empty_image, parsed), "damaged icon file (image 1 is empty)");
}

TEST(ico_file, names_the_reason_a_file_cannot_be_read) {
    scratch s;
    std::vector<tovras::icon_image> parsed;
    EXPECT_EQ(tovras::read_ico_file(s / "missing.ico", parsed), "No such file or directory");
    EXPECT_EQ(tovras::read_ico_file(s.dir, parsed), "not a regular file");
    write_bytes(s / "ok.ico", make_ico({png_image(32, 32, 0xFF123456)}));
    EXPECT_EQ(tovras::read_ico_file(s / "ok.ico", parsed), "");
    EXPECT_EQ(parsed.size(), 1u);
}

}  // namespace

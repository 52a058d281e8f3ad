// Icon files (.ico): the directory of images that --icon puts in place of
// the template's icon group.
#pragma once

#include <cstdint>     // uint8_t, uint16_t
#include <filesystem>  // std::filesystem::path
#include <string>      // std::string
#include <vector>      // std::vector

namespace tovras {

// One image of an icon file, with the fields of its directory entry that
// the group icon resource repeats.
struct icon_image {
    uint8_t width = 0;        // 0 means 256
    uint8_t height = 0;
    uint8_t color_count = 0;
    uint8_t reserved = 0;
    uint16_t planes = 0;
    uint16_t bit_count = 0;
    std::vector<uint8_t> bytes;  // a PNG stream or a DIB (BITMAPINFOHEADER, pixels, mask)
};

// Parses the bytes of an .ico file. Returns "" or why they are not one.
std::string parse_ico(const std::vector<uint8_t>& file, std::vector<icon_image>& images);

// Reads and parses `path`. Returns "" or the reason (without the path).
std::string read_ico_file(const std::filesystem::path& path, std::vector<icon_image>& images);

}  // namespace tovras

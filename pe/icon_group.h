// Icon resources: the images of an icon (RT_ICON leaves) and the group that
// names them (an RT_GROUP_ICON leaf, whose first group Windows shows as the
// executable's icon).
#pragma once

#include <cstdint>  // uint8_t, uint16_t
#include <vector>   // std::vector

#include "pe/file_reader.h"
#include "pe/pe_error.h"
#include "pe/pe_resources.h"

namespace tovras {

inline constexpr uint16_t rt_icon = 3;
inline constexpr uint16_t rt_group_icon = 14;

// One image of an icon with the fields of its group entry (GRPICONDIRENTRY,
// which repeats those of an .ico file's directory entry).
struct icon_image {
    uint8_t width = 0;        // 0 means 256
    uint8_t height = 0;
    uint8_t color_count = 0;
    uint8_t reserved = 0;
    uint16_t planes = 0;
    uint16_t bit_count = 0;
    std::vector<uint8_t> bytes;  // a PNG stream or a DIB (BITMAPINFOHEADER, pixels, mask)
};

// Answers an image whose fields are those of the directory entry at `entry`:
// an icon group's and an .ico file's lay out their first 8 bytes alike
// (width, height, colour count, reserved, planes, bit count). No bytes yet.
icon_image icon_image_of_entry(const uint8_t* entry);

// Puts `images` in place of the first icon group (all its languages) and of
// the icon images that no other group refers to; the new group keeps the
// old group's name and first language, its images take the lowest free
// RT_ICON ids. Without a group among `leaves`, adds the language-neutral
// group `new_group_id`. The old groups are read from `reader`. Fails with
// kind unreadable when an old group cannot be read, kind too_large when no
// RT_ICON ids are left for the images.
pe_error replace_icon_group(std::vector<resource_leaf>& leaves, const std::vector<icon_image>& images,
                            uint16_t new_group_id, file_reader& reader);

// Reads into `images` the first icon group among `leaves` (the one Windows
// shows for the image; its first language) and the RT_ICON images it
// names (in the group's language where there is one, else any), read from
// `reader`; none when there is no group. Fails with kind unreadable when a
// leaf cannot be read, kind damaged when the group is cut short or names
// an image that is not there.
pe_error read_icon_group(const std::vector<resource_leaf>& leaves, file_reader& reader,
                         std::vector<icon_image>& images);

}  // namespace tovras

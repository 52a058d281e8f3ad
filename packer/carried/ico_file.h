// Icon files (.ico): the directory of images that --icon puts in place of
// the template's icon group.
#pragma once

#include <cstdint>     // uint8_t
#include <filesystem>  // std::filesystem::path
#include <vector>      // std::vector

#include "packer/pack_error.h"
#include "pe/icon_group.h"

namespace tovras {

// Parses the bytes of an .ico file into its images. Fails with kind input
// when they are not an icon file, saying why.
pack_error parse_ico(const std::vector<uint8_t>& file, std::vector<icon_image>& images);

// Reads and parses `path`. Fails with kind unreadable when it cannot be read,
// otherwise with kind input; the reason without the path.
pack_error read_ico_file(const std::filesystem::path& path, std::vector<icon_image>& images);

}  // namespace tovras

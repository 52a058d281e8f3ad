// The resource tree of a PE image as a flat list of leaves (type, name,
// language, data), the changes the packer makes to it, and the layout of a
// complete new resource section from it.
#pragma once

#include <cstdint>  // uint8_t, uint16_t, uint32_t, uint64_t
#include <string>   // std::string, std::u16string
#include <vector>   // std::vector

#include "packer/file_reader.h"
#include "packer/ico_file.h"
#include "packer/pe_image.h"

namespace tovras {

inline constexpr uint16_t rt_icon = 3;
inline constexpr uint16_t rt_rcdata = 10;
inline constexpr uint16_t rt_group_icon = 14;
inline constexpr uint16_t rt_manifest = 24;
inline constexpr uint16_t archive_resource_id = 27;

// A type or name of the tree: an integer id or a string.
struct resource_key {
    bool named = false;
    uint16_t id = 0;      // when !named
    std::u16string name;  // when named
};

bool operator==(const resource_key& a, const resource_key& b);

enum class resource_origin {
    template_file,  // bytes at `file_offset` of the template
    in_memory,      // `bytes`
    archive,        // the archive, streamed in after the layout
};

struct resource_leaf {
    resource_key type;
    resource_key name;
    uint16_t language = 0;
    uint32_t codepage = 0;
    resource_origin origin = resource_origin::in_memory;
    uint64_t file_offset = 0;  // template_file
    uint32_t size = 0;         // template_file
    std::vector<uint8_t> bytes;  // in_memory
};

// Reads the resource tree of the image (none when it has no resource
// directory) in the tree's order. Returns "" or why it cannot be read.
std::string read_resources(file_reader& reader, const pe_headers& headers, std::vector<resource_leaf>& leaves);

// Removes every language of RT_RCDATA 27 and adds one language-neutral
// leaf for the archive.
void set_archive_leaf(std::vector<resource_leaf>& leaves);

// Puts `images` in place of the first icon group (all its languages) and of
// the icon images that no other group refers to; the new group keeps the
// old group's name and first language, its images take the lowest free
// RT_ICON ids. Without a group in the template, adds RT_GROUP_ICON 1,
// language neutral. The old groups are read from `reader`. Returns "" or
// why an old group cannot be read.
std::string replace_icon_group(std::vector<resource_leaf>& leaves, const std::vector<icon_image>& images,
                               file_reader& reader);

// The bytes of a leaf that is not the archive, read from `reader` when the
// leaf comes from the template. False when they cannot be read.
bool leaf_bytes(const resource_leaf& leaf, file_reader& reader, std::vector<uint8_t>& bytes);

// A new resource section: everything before the archive's data, which
// goes last so that it can be streamed in.
struct resource_section {
    std::vector<uint8_t> head;        // directory tables, name strings, data entries, other data
    uint32_t archive_offset = 0;      // of the archive's data, = head.size()
    uint32_t archive_size_field = 0;  // offset of the Size field of the archive's data entry
};

// Lays out the tree of `leaves` for a section at `section_rva`: directory
// tables (breadth first), then name strings, then data entries, then each
// leaf's data aligned to 8, the archive last. Leaves of the template are
// read from `reader`. Returns "" or the read error.
std::string lay_out_resources(const std::vector<resource_leaf>& leaves, uint32_t section_rva, file_reader& reader,
                              resource_section& section);

}  // namespace tovras

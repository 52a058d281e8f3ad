// The resource tree of a PE image as a flat list of leaves (type, name,
// language, data), and the layout of a complete new resource section from
// it, one leaf of which may be streamed in last.
#pragma once

#include <cstdint>  // uint8_t, uint16_t, uint32_t, uint64_t
#include <string>   // std::u16string
#include <vector>   // std::vector

#include "pe/file_reader.h"
#include "pe/pe_error.h"
#include "pe/pe_image.h"

namespace tovras {

// A type or name of the tree: an integer id or a string.
struct resource_key {
    bool named = false;
    uint16_t id = 0;      // when !named
    std::u16string name;  // when named
};

bool operator==(const resource_key& a, const resource_key& b);

// Answers whether `key` is the integer id `id`.
bool is_id(const resource_key& key, uint16_t id);

enum class resource_origin {
    template_file,  // bytes at `file_offset` of the image read
    in_memory,      // `bytes`
    streamed,       // written into the section after its layout, by the caller
    reserved,       // `size` bytes laid out as zeros, filled in once the streamed data is written
};

struct resource_leaf {
    resource_key type;
    resource_key name;
    uint16_t language = 0;
    uint32_t codepage = 0;
    resource_origin origin = resource_origin::in_memory;
    uint64_t file_offset = 0;  // template_file
    uint32_t size = 0;         // template_file, reserved
    std::vector<uint8_t> bytes;  // in_memory
};

// Reads the resource tree of the image (none when it has no resource
// directory) in the tree's order. Fails with kind damaged, saying where.
pe_error read_resources(file_reader& reader, const pe_headers& headers, std::vector<resource_leaf>& leaves);

// Opens `reader` on the image `bytes` held in memory, which must outlive it,
// and reads its headers and then its resource tree into `leaves`.
pe_error read_image_resources(const std::vector<uint8_t>& bytes, file_reader& reader,
                              std::vector<resource_leaf>& leaves);

// Removes every language of the resource `type`/`name` and adds one
// language-neutral leaf of that type and name whose data is streamed.
void set_streamed_leaf(std::vector<resource_leaf>& leaves, uint16_t type, uint16_t name);

// The same for a leaf of `size` bytes that depend on the streamed data:
// reserved in the layout, written after it (one such leaf at most).
void set_reserved_leaf(std::vector<resource_leaf>& leaves, uint16_t type, uint16_t name, uint32_t size);

// The same for a leaf whose bytes are known before the layout.
void set_leaf_bytes(std::vector<resource_leaf>& leaves, uint16_t type, uint16_t name, std::vector<uint8_t> bytes);

// Removes every language of the resource `type`/`name`.
void remove_leaf(std::vector<resource_leaf>& leaves, uint16_t type, uint16_t name);

// Reads the bytes of a leaf that is not streamed, from `reader` when the
// leaf comes from the image read. Answers false when they cannot be read.
bool leaf_bytes(const resource_leaf& leaf, file_reader& reader, std::vector<uint8_t>& bytes);

// A new resource section: everything before the streamed leaf's data, which
// goes last so that it can be streamed in.
struct resource_section {
    std::vector<uint8_t> head;         // directory tables, name strings, data entries, other data
    uint32_t streamed_offset = 0;      // of the streamed leaf's data, = head.size()
    uint32_t streamed_size_field = 0;  // offset of the Size field of its data entry; 0 without one
    uint32_t reserved_offset = 0;      // of the reserved leaf's data; 0 without one
    uint32_t reserved_size = 0;
};

// Lays out the tree of `leaves` for a section at `section_rva`: directory
// tables (breadth first), then name strings, then data entries, then each
// leaf's data aligned to 8, the streamed leaf last. Leaves of the image are
// read from `reader`. Fails with kind unreadable when their bytes cannot be
// read, kind too_large when the section would reach 2 GiB.
pe_error lay_out_resources(const std::vector<resource_leaf>& leaves, uint32_t section_rva, file_reader& reader,
                           resource_section& section);

}  // namespace tovras

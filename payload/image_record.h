// The records that the packer places beside the archive in the own image
// (payload/archive_format.h): the seal, the cache record and the program
// record, each a resource of its own that begins with its tag and its
// format version.
#pragma once

#include <cstdint>  // uint8_t, uint16_t, uint32_t

// The own image's RT_RCDATA resource `id` when it begins with the
// `tag_size` bytes of `tag` and then `version`, 16-bit little-endian; none
// otherwise. *present tells whether the resource is there at all, *size
// how many bytes it has.
const uint8_t* find_image_record(uint32_t id, const char* tag, uint32_t tag_size, uint16_t version, bool* present,
                                 uint32_t* size);

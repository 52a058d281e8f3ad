// A copy of an executable, the template, whose resource directory points at
// a new, complete resource section, the last leaf of which is streamed in
// while the copy is written.
#pragma once

#include <cstddef>     // size_t
#include <cstdint>     // uint32_t, uint64_t
#include <cstdio>      // std::FILE
#include <filesystem>  // std::filesystem::path
#include <functional>  // std::function
#include <vector>      // std::vector

#include "pe/file_reader.h"
#include "pe/pe_error.h"
#include "pe/pe_image.h"
#include "pe/pe_resources.h"

namespace tovras {

// What was found in the template and where the new section goes.
struct pe_template {
    file_reader reader;
    pe_headers headers;
    std::vector<resource_leaf> leaves;  // its resource tree
    bool signed_image = false;    // carries an Authenticode certificate table, which is dropped
    bool replaces_last = false;   // its resource section is its last one and is replaced
    size_t section_index = 0;     // of the new section's header
    uint32_t section_rva = 0;
    uint32_t section_raw_pointer = 0;
    uint64_t kept_bytes = 0;      // template bytes copied before the new section
    uint32_t other_initialized_data = 0;  // SizeOfInitializedData without a replaced section
};

// Opens and checks the template: an x86-64 PE32+ executable (not a DLL)
// with a readable resource tree, no data after its last section other than
// an Authenticode certificate table, and room for one more section header
// unless its resource section is the last section and can be replaced.
// Fails with the kind and the reason it cannot be used (without the path).
pe_error open_pe_template(const std::filesystem::path& path, pe_template& image);

// Writes the streamed leaf's data at the stream's position into `size`
// bytes; answers false when it cannot, keeping its own reason.
using streamed_writer = std::function<bool(std::FILE* out, uint64_t& size)>;

// Answers the reserved leaf's bytes, once the streamed data is written.
using reserved_filler = std::function<std::vector<uint8_t>()>;

// Writes `out` (positioned at its start, opened for update): the template
// with `section` (laid out by lay_out_resources at image.section_rva) as
// its resources, the streamed leaf's data from `write_streamed`. Then
// writes the reserved leaf's bytes from `fill_reserved` (needed when the
// section has a reserved leaf), patches the sizes and the checksum. Fails with kind unreadable when the
// template's headers cannot be read again, kind write_failed (the system's
// reason) when `out` cannot be written, kind stream_stopped when
// `write_streamed` answers false, kind too_large when the streamed data does
// not fit a PE image.
pe_error write_with_resources(pe_template& image, const resource_section& section, std::FILE* out,
                              const streamed_writer& write_streamed, const reserved_filler& fill_reserved = {});

}  // namespace tovras

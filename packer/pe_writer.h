// The launcher template and the packed executable made from it: a copy of
// the template whose resource directory points at a new, complete resource
// section that carries the archive.
#pragma once

#include <cstdint>     // uint32_t, uint64_t
#include <cstdio>      // std::FILE
#include <filesystem>  // std::filesystem::path
#include <functional>  // std::function
#include <string>      // std::string
#include <vector>      // std::vector

#include "packer/file_reader.h"
#include "packer/pe_image.h"
#include "packer/pe_resources.h"

namespace tovras {

// What the packer found in the template and where the new section goes.
struct launcher_template {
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
// Returns "" or the reason it cannot be used (without the path).
std::string open_launcher_template(const std::filesystem::path& path, launcher_template& launcher);

// Writes `out` (positioned at its start, opened for update): the template
// with `leaves` as its resources; the archive leaf's bytes come from
// `write_archive`, which writes them at the stream's position and reports
// their count. Then patches the sizes and the checksum. Returns "" or the
// error (a write error as the system's text).
using archive_sink = std::function<std::string(std::FILE* out, uint64_t& size)>;
std::string write_packed_exe(launcher_template& launcher, const std::vector<resource_leaf>& leaves,
                             std::FILE* out, const archive_sink& write_archive);

}  // namespace tovras

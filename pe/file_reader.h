// Random-access reads from a file that is inspected without loading it
// whole: an image to copy, a library to check, a packed executable.
#pragma once

#include <cstddef>     // size_t
#include <cstdint>     // uint64_t
#include <filesystem>  // std::filesystem::path
#include <fstream>     // std::ifstream

#include "pe/pe_error.h"

namespace tovras {

struct file_reader {
    std::filesystem::path path;
    std::ifstream stream;
    uint64_t size = 0;  // bytes in the file when it was opened
};

// Opens `path` for reading. Fails with kind unreadable, the text the reason
// alone ("Permission denied", "not a regular file"): the caller names the file.
pe_error open_file_reader(const std::filesystem::path& path, file_reader& reader);

// Reads exactly `count` bytes at `offset`. Answers false when they lie
// (partly) beyond the end of the file or the read fails.
bool read_at(file_reader& reader, uint64_t offset, void* out, size_t count);

}  // namespace tovras

// Random-access reads from a file that the packer inspects without loading
// it whole: the launcher template, the main library, a packed executable.
#pragma once

#include <cstddef>     // size_t
#include <cstdint>     // uint64_t
#include <filesystem>  // std::filesystem::path
#include <fstream>     // std::ifstream
#include <string>      // std::string

namespace tovras {

struct file_reader {
    std::filesystem::path path;
    std::ifstream stream;
    uint64_t size = 0;  // bytes in the file when it was opened
};

// Opens `path` for reading. Returns "" or the reason it cannot be read
// ("Permission denied", "not a regular file").
std::string open_file_reader(const std::filesystem::path& path, file_reader& reader);

// Reads exactly `count` bytes at `offset`. False when they lie (partly)
// beyond the end of the file or the read fails.
bool read_at(file_reader& reader, uint64_t offset, void* out, size_t count);

}  // namespace tovras

// Random-access reads from a file that is inspected without loading it
// whole: an image to copy, a library to check, a packed executable; or from
// a file already read whole, so that several readers of it share one read.
#pragma once

#include <cstddef>     // size_t
#include <cstdint>     // uint8_t, uint64_t
#include <filesystem>  // std::filesystem::path
#include <fstream>     // std::ifstream
#include <vector>      // std::vector

#include "pe/pe_error.h"

namespace tovras {

struct file_reader {
    std::filesystem::path path;
    std::ifstream stream;
    uint64_t size = 0;  // bytes in the file when it was opened
    // The file's whole content when it was read beforehand: reads come from
    // here and `stream` stays closed. The bytes are the caller's to keep.
    const std::vector<uint8_t>* memory = nullptr;
};

// Opens `path` for reading. Fails with kind unreadable, the text the reason
// alone ("Permission denied", "not a regular file"): the caller names the file.
pe_error open_file_reader(const std::filesystem::path& path, file_reader& reader);

// Opens the regular file `path` whose size was measured before as `size`,
// without measuring it again: the file is read as that size. Fails as
// open_file_reader does.
pe_error open_file_reader(const std::filesystem::path& path, uint64_t size, file_reader& reader);

// Reads the whole file `path` into `bytes`, up to its end. Fails as
// open_file_reader does, or with kind unreadable and the reason when the
// read fails.
pe_error read_whole_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes);

// Makes `reader` read from `bytes`, a file's content read before.
void open_memory_reader(const std::vector<uint8_t>& bytes, file_reader& reader);

// Reads exactly `count` bytes at `offset`. Answers false when they lie
// (partly) beyond the end of the file or the read fails.
bool read_at(file_reader& reader, uint64_t offset, void* out, size_t count);

}  // namespace tovras

// Files for the host tests: whole files read and written as bytes or text,
// sample contents, and the files below a folder. Nothing here needs a test
// framework, so that host programs of the tests (the fuzzer's seeds) may
// use it too.
#pragma once

#include <cstddef>     // size_t
#include <cstdint>     // uint8_t, uint32_t
#include <filesystem>  // std::filesystem::path
#include <string>      // std::string
#include <vector>      // std::vector

namespace tovras_test {

namespace fs = std::filesystem;

// Answers the file's bytes; "" when it is missing or cannot be read (a file
// that a run may or may not have left).
std::string read_file(const fs::path& path);
// Answers the file's bytes; throws std::runtime_error when it cannot be read.
std::vector<uint8_t> read_bytes(const fs::path& path);
std::string read_text(const fs::path& path);

// Writes the file whole, making its folders first; throws std::runtime_error
// when it cannot be written.
void write_file(const fs::path& path, const std::string& bytes);
void write_text(const fs::path& path, const std::string& text);
void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes);
void write_bytes(const fs::path& path, const std::string& bytes);

// Answers `size` bytes that compress somewhat: runs of text between random
// bytes, the same for the same seed.
std::string sample_bytes(size_t size, uint32_t seed);
// The same bytes as sample_bytes, as a byte vector.
std::vector<uint8_t> sample_byte_vector(size_t size, uint32_t seed);

// Answers every file below `dir` (folders left out), relative to it with '/'
// separators, sorted.
std::vector<std::string> files_below(const fs::path& dir);
// Answers the names of the entries of `dir` itself, files and folders, sorted.
std::vector<std::string> list_dir(const fs::path& dir);

}  // namespace tovras_test

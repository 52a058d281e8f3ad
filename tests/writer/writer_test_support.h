// What the archive writer's tests share: a scratch directory per test, file
// helpers, test data, and an independent reader of the archive resource.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>     // size_t
#include <cstdint>     // uint64_t
#include <filesystem>  // std::filesystem::path
#include <string>      // std::string, std::u16string
#include <vector>      // std::vector

namespace tovras_test {

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// `size` bytes that compress somewhat: runs of text between random bytes,
// the same for the same seed.
std::string sample_bytes(size_t size, uint32_t seed);

// Every file name below `dir`, relative to it, sorted.
std::vector<std::string> files_below(const std::filesystem::path& dir);

struct decoded_entry {
    std::u16string name;
    std::string content;
    size_t name_offset = 0;  // where the name starts in the decompressed stream
};

struct decoded_archive {
    std::string error;  // "" when the resource is well formed
    std::vector<decoded_entry> entries;
    size_t frame_size = 0;      // L: the bytes of the zstd frame
    uint64_t trailer_value = 0;  // the trailer's last field
};

// Reads a whole resource the way the launcher does, and checks what the
// launcher never looks at: the frame ends exactly before a 15-byte trailer
// of 7 zero bytes and S - 8, and nothing follows the end marker.
decoded_archive decode_archive(const std::string& resource);

// A fresh, empty directory for each test, removed afterwards.
class scratch_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path dir;
};

}  // namespace tovras_test

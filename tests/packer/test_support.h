// Helpers of the packer tests: fixture paths, scratch folders, files, and
// running programs (tovras-pack and the tools that check its output).
#pragma once

#include <cstdint>     // uint8_t, uint32_t
#include <filesystem>  // std::filesystem::path
#include <string>      // std::string
#include <vector>      // std::vector

namespace tovras_test {

namespace fs = std::filesystem;

// A file built by the tests' CMake (fixture_app.exe, fixture_main.dll, ...).
fs::path fixture(const std::string& name);

// An empty folder for the running test, removed when it goes out of scope.
struct scratch {
    scratch();
    ~scratch();
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;
    fs::path operator/(const std::string& name) const { return dir / name; }
    fs::path dir;
};

std::vector<uint8_t> read_bytes(const fs::path& path);
std::string read_text(const fs::path& path);
void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes);
void write_text(const fs::path& path, const std::string& text);

// Bytes that zstd compresses a little: words from a fixed pseudo-random walk.
std::vector<uint8_t> sample_bytes(size_t count, uint32_t seed);

// A copy of `file` with the little-endian field of `width` bytes at
// `offset` (counted from the "PE\0\0" signature when `from_pe`) set to `value`.
std::vector<uint8_t> patched(const fs::path& file, uint32_t offset, uint32_t value, int width, bool from_pe = true);

struct run_result {
    int status = -1;  // the exit status, or 128 + the signal
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] a path) with standard input from /dev/null.
run_result run(const std::vector<std::string>& argv);

// Runs tovras-pack with `args`.
run_result pack(const std::vector<std::string>& args);

// The files of a folder, names only, sorted.
std::vector<std::string> list_dir(const fs::path& dir);

}  // namespace tovras_test

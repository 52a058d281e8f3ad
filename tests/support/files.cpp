// Files for the host tests.
#include "tests/support/files.h"

#include <algorithm>  // std::sort
#include <fstream>    // std::ifstream, std::ofstream
#include <iterator>   // std::istreambuf_iterator
#include <stdexcept>  // std::runtime_error

namespace tovras_test {

// Reads and writes whole files in binary mode, makes repeatable sample contents and lists folders.
// A file that cannot be opened reads as empty through read_file but throws through read_bytes, and
// so through read_text, which is built on it. The writing functions all end in write_whole.
// Listings are sorted because directory iteration has no set order.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_text(const fs::path& path) {
    const std::vector<uint8_t> bytes = read_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

static void write_whole(const fs::path& path, const char* data, size_t size) {
    // A bare file name has no parent, and so no folder to make.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
    // A failed open leaves the stream failed as well, so this one test covers both the open and
    // the write.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_file(const fs::path& path, const std::string& bytes) { write_whole(path, bytes.data(), bytes.size()); }

void write_text(const fs::path& path, const std::string& text) { write_file(path, text); }

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    write_whole(path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void write_bytes(const fs::path& path, const std::string& bytes) { write_file(path, bytes); }

std::string sample_bytes(size_t size, uint32_t seed) {
    static const std::string words = "run_code onefile archive launcher library entry window ";
    std::string bytes;
    bytes.reserve(size);
    // The + 1 keeps seed 0 from starting the xorshift at zero, a state it could never leave.
    uint32_t x = seed * 2654435761u + 1;
    while (bytes.size() < size) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        if (x % 3 == 0) {
            // Here x is a multiple of 3, so x % 24 is at most 21 and a run has 8 to 29 characters.
            // Starting at 15 at the latest, it ends within the 55 characters of `words`. For x =
            // 48 it is "run_code".
            bytes += words.substr(x % 16, 8 + x % 24);
        } else {
            bytes += static_cast<char>(x >> 24);
        }
    }
    // The last run may overshoot. Since the size affects nothing but this cut, a shorter sample is
    // the beginning of a longer one with the same seed.
    bytes.resize(size);
    return bytes;
}

std::vector<uint8_t> sample_byte_vector(size_t size, uint32_t seed) {
    const std::string bytes = sample_bytes(size, seed);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Throws std::filesystem::filesystem_error when `dir` cannot be opened, as list_dir does.
std::vector<std::string> files_below(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(dir))
        if (!item.is_directory()) names.push_back(fs::relative(item.path(), dir).generic_string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> list_dir(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir)) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tovras_test

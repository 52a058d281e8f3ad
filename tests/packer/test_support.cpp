#include "test_support.h"

#include <fcntl.h>     // open, O_RDONLY
#include <spawn.h>     // posix_spawn
#include <sys/wait.h>  // waitpid
#include <unistd.h>    // getpid

#include <algorithm>  // std::sort
#include <fstream>    // std::ifstream, std::ofstream
#include <iterator>   // std::istreambuf_iterator
#include <stdexcept>  // std::runtime_error

#include <gtest/gtest.h>

extern char** environ;

namespace tovras_test {

fs::path fixture(const std::string& name) { return fs::path(PACKER_FIXTURES) / name; }

scratch::scratch() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "packer";
    for (char& c : name)
        if (c == '/') c = '_';
    dir = fs::temp_directory_path() / ("tovras_packer_tests_" + std::to_string(getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
}

scratch::~scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove(dir.parent_path(), ec);  // once it is empty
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

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_text(const fs::path& path, const std::string& text) {
    write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> sample_bytes(size_t count, uint32_t seed) {
    static const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "onefile ", "launcher ", "\n", "42 "};
    std::vector<uint8_t> bytes;
    bytes.reserve(count + 16);
    uint32_t x = seed * 2654435761u + 1;
    while (bytes.size() < count) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        if ((x & 3) == 0) {
            bytes.push_back(static_cast<uint8_t>(x >> 8));  // a little noise
        } else {
            const char* w = words[(x >> 4) % 8];
            bytes.insert(bytes.end(), w, w + std::char_traits<char>::length(w));
        }
    }
    bytes.resize(count);
    return bytes;
}

std::vector<uint8_t> patched(const fs::path& file, uint32_t offset, uint32_t value, int width, bool from_pe) {
    std::vector<uint8_t> bytes = read_bytes(file);
    uint32_t at = offset;
    if (from_pe) at += bytes[0x3C] | (bytes[0x3D] << 8) | (bytes[0x3E] << 16) | (bytes[0x3F] << 24);
    for (int i = 0; i < width; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
}

run_result run(const std::vector<std::string>& argv) {
    const fs::path out_file = fs::temp_directory_path() / ("tovras_packer_run_" + std::to_string(getpid()) + ".out");
    const fs::path err_file = fs::temp_directory_path() / ("tovras_packer_run_" + std::to_string(getpid()) + ".err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    run_result result;
    if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = read_text(out_file);
        result.err = read_text(err_file);
    } else {
        result.err = "cannot start " + argv[0];
    }
    posix_spawn_file_actions_destroy(&actions);
    std::error_code ec;
    fs::remove(out_file, ec);
    fs::remove(err_file, ec);
    return result;
}

run_result pack(const std::vector<std::string>& args) {
    std::vector<std::string> argv{TOVRAS_PACK_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

std::vector<std::string> list_dir(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tovras_test

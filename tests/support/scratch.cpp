// Scratch folders of the host tests.
#include "tests/support/scratch.h"

#include <unistd.h>  // getpid

#include <system_error>  // std::error_code

namespace tovras_test {

std::string test_name() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info) return "outside_a_test";
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    return name;
}

// One folder per process: ctest runs each test in a process of its own, and
// several at once.
static fs::path scratch_root() { return fs::temp_directory_path() / ("tovras_tests_" + std::to_string(getpid())); }

scratch::scratch() {
    const std::string name = test_name();
    dir = scratch_root() / name;
    for (int n = 2; fs::exists(dir); ++n) dir = scratch_root() / (name + "-" + std::to_string(n));
    fs::create_directories(dir);
}

scratch::~scratch() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    fs::remove(dir.parent_path(), ignored);  // once it is empty
}

void scratch_test::SetUp() {
    folder_ = std::make_unique<scratch>();
    dir = folder_->dir;
}

void scratch_test::TearDown() { folder_.reset(); }

fs::path fresh_test_dir(const fs::path& parent) {
    fs::path dir = parent / test_name();
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

}  // namespace tovras_test

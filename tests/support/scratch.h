// Scratch folders of the host tests: one empty folder for each test, named
// after it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>  // std::filesystem::path
#include <memory>      // std::unique_ptr
#include <string>      // std::string

namespace tovras_test {

namespace fs = std::filesystem;

// Answers the running test's "suite.name", '/' of parameterised names made
// '_'; "outside_a_test" when no test runs.
std::string test_name();

// An empty folder for the running test below the system's temporary folder,
// removed when it goes out of scope. A second one alive in the same test
// gets a folder of its own.
struct scratch {
    scratch();
    ~scratch();
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;
    fs::path operator/(const std::string& name) const { return dir / name; }
    fs::path dir;
};

// A fixture that gives each test a fresh scratch folder, `dir`.
class scratch_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    fs::path dir;

private:
    std::unique_ptr<scratch> folder_;
};

// Answers parent/test_name(), emptied and made; it stays after the test, so
// that what a run left there can be looked at.
fs::path fresh_test_dir(const fs::path& parent);

}  // namespace tovras_test

// What a pack checks is what it writes. Every file is measured once, by the
// plan, and written at that size: one that changes between the plan and the
// write is refused with its exact error and no output, not packed with a
// record that lies. The main library is read once: replaced after the plan,
// it is packed as it was checked. The change comes when the temporary
// output's name is drawn (wrapped_calls.h), after every check.
#include <functional>  // std::function

#include <gtest/gtest.h>

#include "dll_builder.h"
#include "pack_app.h"
#include "packer/command/pack_command.h"
#include "test_support.h"
#include "tests/support/label_name.h"
#include "wrapped_calls.h"

using namespace tovras_test;

namespace {

// Runs tovras-pack in this process; answers its status and standard error.
run_result pack_here(const std::vector<std::string>& args) {
    testing::internal::CaptureStderr();
    run_result r;
    r.status = tovras::run_tovras_pack(args);
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

void grow(const fs::path& file) { write_file(file, read_file(file) + "more"); }
void shrink(const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); }

struct changed_case {
    const char* label;
    std::string file;                         // the file changed, below the scratch folder
    std::vector<std::string> extra;           // options besides those of pack_args; S/ is the scratch folder
    void (*change)(const fs::path& file);
    // Makes the folder S/app and what else the pack takes.
    std::function<void(const fs::path& s)> prepare = [](const fs::path& s) { make_app(s / "app", 1000); };
};

void PrintTo(const changed_case& c, std::ostream* os) { *os << c.label; }

const dll_plan kernel_only = {0x8664, {"KERNEL32.dll"}, {}};

std::vector<changed_case> changed_cases() {
    return {
        {"a_data_file_that_grows", "app/data/config.txt", {}, grow},
        {"a_data_file_that_shrinks", "app/data/big.bin", {}, shrink},
        {"an_empty_file_that_fills", "app/empty.txt", {}, grow},
        {"a_dll_beside_the_main_library_walked_for_its_imports", "app/helper.dll", {}, grow,
         [](const fs::path& s) {
             write_dll(s / "app/app.dll", {0x8664, {"helper.dll"}, {}});
             write_dll(s / "app/helper.dll", kernel_only);
         }},
        {"a_collected_dll", "libs/helper.dll", {"--dll-path", "S/libs"}, shrink,
         [](const fs::path& s) {
             write_dll(s / "app/app.dll", {0x8664, {"helper.dll"}, {}});
             write_dll(s / "libs/helper.dll", {0x8664, {"KERNEL32.dll", "USER32.dll"}, {}});
         }},
    };
}

class changed_after_the_plan : public ::testing::TestWithParam<changed_case> {};

// The earlier output stays as it was and nothing is left beside it.
TEST_P(changed_after_the_plan, is_refused_with_its_error_and_no_output) {
    const changed_case& c = GetParam();
    scratch s;
    c.prepare(s.dir);
    fs::create_directories(s / "out");
    fs::copy_file(fixture("fixture_app.exe"), s / "out/app.exe");
    std::vector<std::string> extra = {"--quiet", "--level", "1"};
    for (const std::string& option : c.extra) extra.push_back(in_scratch(option, s.dir));
    const wrap_guard guard;
    wrapped.before_the_name = [&] { c.change(s / c.file); };
    const run_result r = pack_here(pack_args(s / "app", s / "out/app.exe", extra));
    EXPECT_EQ(wrapped.before_the_name, nullptr) << "the file was changed";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tovras-pack: error: " + (s / c.file).string() + " changed size while being read\n");
    EXPECT_EQ(list_dir(s / "out"), std::vector<std::string>{"app.exe"});
    EXPECT_EQ(read_bytes(s / "out/app.exe"), read_bytes(fixture("fixture_app.exe")));
}

INSTANTIATE_TEST_SUITE_P(files, changed_after_the_plan, ::testing::ValuesIn(changed_cases()), label_name());

// Were the main library read again for the archive, the pack would carry
// what replaced it, or fail on its new size.
TEST(pack_plan, a_main_library_replaced_after_the_plan_is_packed_as_it_was_checked) {
    scratch s;
    make_app(s / "app", 1000);
    const std::vector<uint8_t> checked = read_bytes(s / "app/app.dll");
    const wrap_guard guard;
    wrapped.before_the_name = [&] { write_text(s / "app/app.dll", "not a library any more"); };
    const run_result r = pack_here(pack_args(s / "app", s / "app.exe", {"--quiet", "--level", "1"}));
    EXPECT_EQ(wrapped.before_the_name, nullptr) << "the library was replaced";
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const run_result extracted = pack({"--extract", (s / "app.exe").string(), (s / "out").string()});
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(read_bytes(s / "out/app.dll"), checked);
    EXPECT_EQ(read_bytes(s / "out/data/config.txt"), read_bytes(s / "app/data/config.txt"));
}

}  // namespace

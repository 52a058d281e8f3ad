// The main entry check on real mingw images and on copies patched to be
// each thing the check refuses; the refusals of a program are told from a
// pack (program_main_test.cpp).
#include "packer/inputs/main_library.h"

#include <gtest/gtest.h>

#include "dll_builder.h"
#include "test_support.h"
#include "tests/support/label_name.h"

using namespace tovras_test;

namespace {

constexpr uint32_t machine_field = 4;            // from "PE\0\0"
// The signature takes 4 bytes and the COFF header after it 20, so the optional header starts at 4
// + 20 = 24.
constexpr uint32_t magic_field = 24;             // the optional header's first field
// In a PE32+ optional header the data directories start 112 bytes in, so this offset fits 64-bit
// images only. The first 4 bytes there are the export table's address: no_exports makes it 0,
// lost_exports 0x7FFF0000.
constexpr uint32_t export_directory = 24 + 112;  // data directory 0

// The bytes checked are the file's, whole: the pack goes on from them. A
// DLL is a library, an executable image a program of its subsystem.
TEST(main_library, accepts_a_dll_that_exports_run_code_and_a_program_and_tells_which) {
    scratch s;
    write_dll(s / "tool.exe", {.program = true, .subsystem = 3});
    const struct {
        fs::path file;
        tovras::main_kind kind;
        uint16_t subsystem;
    } cases[] = {{fixture("fixture_main.dll"), tovras::main_kind::library, 3},
                 {fixture("fixture_app.exe"), tovras::main_kind::program, 2},
                 {s / "tool.exe", tovras::main_kind::program, 3}};
    for (const auto& c : cases) {
        std::vector<uint8_t> image;
        tovras::main_entry entry;
        EXPECT_EQ(outcome(tovras::check_main_entry(c.file, image, entry)), "") << c.file;
        EXPECT_EQ(image, read_bytes(c.file));
        EXPECT_EQ(entry.kind, c.kind) << c.file;
        EXPECT_EQ(entry.subsystem, c.subsystem) << c.file;
    }
}

struct refusal_case {
    const char* label;
    // A plain function pointer, which a lambda without captures converts to, so an image is built
    // while its test runs and not when the cases are listed.
    std::vector<uint8_t> (*bytes)();  // the file; none for a missing one
    const char* error;
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.label; }

class main_library_refusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(main_library_refusal, gives_the_one_reason) {
    const refusal_case& c = GetParam();
    scratch s;
    const fs::path file = s / "main.dll";
    if (c.bytes != nullptr) write_bytes(file, c.bytes());
    // No file is the one that cannot be read.
    std::vector<uint8_t> image;
    tovras::main_entry entry;
    EXPECT_EQ(outcome(tovras::check_main_entry(file, image, entry)),
              (c.bytes == nullptr ? "unreadable: " : "input: ") + std::string(c.error));
}

fs::path dll() { return fixture("fixture_main.dll"); }

INSTANTIATE_TEST_SUITE_P(
    cases, main_library_refusal,
    ::testing::Values(
        refusal_case{"missing", nullptr, "No such file or directory"},
        refusal_case{"text", [] { return std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}; },
                     "not a PE file (no MZ signature)"},
        refusal_case{"stub",
                     [] {
                         std::vector<uint8_t> mz_only = read_bytes(dll());
                         mz_only[0x3C] = 0x40;  // e_lfanew at the DOS stub
                         return mz_only;
                     },
                     "not a PE file (no PE signature at offset 0x40)"},
        refusal_case{"i386", [] { return patched(dll(), machine_field, 0x014C, 2); },
                     "not an x86-64 image (machine 0x014c)"},
        refusal_case{"arm64", [] { return patched(dll(), machine_field, 0xAA64, 2); },
                     "not an x86-64 image (machine 0xaa64)"},
        refusal_case{"pe32", [] { return patched(dll(), magic_field, 0x010B, 2); },
                     "not a PE32+ image (optional header magic 0x010b, PE32+ has 0x020b)"},
        refusal_case{"no_exports", [] { return patched(dll(), export_directory, 0, 4); },
                     "exports no function named run_code (it has no export table); the main library defines "
                     "extern \"C\" __declspec(dllexport) int run_code(int argc, wchar_t** argv)"},
        refusal_case{"other_exports", [] { return read_bytes(fixture("fixture_other.dll")); },
                     "exports no function named run_code; the main library defines "
                     "extern \"C\" __declspec(dllexport) int run_code(int argc, wchar_t** argv)"},
        refusal_case{"lost_exports", [] { return patched(dll(), export_directory, 0x7FFF0000, 4); },
                     "damaged PE file (the export directory lies outside the file)"},
        refusal_case{"truncated",
                     [] {
                         std::vector<uint8_t> truncated = read_bytes(dll());
                         truncated.resize(0x600);
                         return truncated;
                     },
                     "damaged PE headers (section .text extends beyond the end of the file)"}),
    label_name());

}  // namespace

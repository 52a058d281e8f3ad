// The main library check on real mingw images and on copies patched to be
// each thing the check refuses.
#include "packer/main_library.h"

#include <gtest/gtest.h>

#include "test_support.h"

using namespace tovras_test;

namespace {

constexpr uint32_t machine_field = 4;          // from "PE\0\0"
constexpr uint32_t magic_field = 24;           // the optional header's first field
constexpr uint32_t export_directory = 24 + 112;  // data directory 0

TEST(main_library, accepts_an_x86_64_dll_that_exports_run_code) {
    EXPECT_EQ(tovras::check_main_library(fixture("fixture_main.dll")), "");
}

TEST(main_library, refuses_each_thing_it_is_not) {
    scratch s;
    const fs::path dll = fixture("fixture_main.dll");
    std::vector<uint8_t> truncated = read_bytes(dll);
    truncated.resize(0x600);
    std::vector<uint8_t> mz_only = read_bytes(dll);
    mz_only[0x3C] = 0x40;  // e_lfanew at the DOS stub
    const struct {
        const char* file;
        std::vector<uint8_t> bytes;
        const char* error;
    } cases[] = {
        {"text.dll", {'h', 'e', 'l', 'l', 'o'}, "not a PE file (no MZ signature)"},
        {"stub.dll", mz_only, "not a PE file (no PE signature at offset 0x40)"},
        {"i386.dll", patched(dll, machine_field, 0x014C, 2), "not an x86-64 image (machine 0x014c)"},
        {"arm64.dll", patched(dll, machine_field, 0xAA64, 2), "not an x86-64 image (machine 0xaa64)"},
        {"pe32.dll", patched(dll, magic_field, 0x010B, 2),
         "not a PE32+ image (optional header magic 0x010b, PE32+ has 0x020b)"},
        {"exe.dll", read_bytes(fixture("fixture_app.exe")), "not a DLL (an executable image)"},
        {"noexports.dll", patched(dll, export_directory, 0, 4),
         "exports no function named run_code (it has no export table)"},
        {"other.dll", read_bytes(fixture("fixture_other.dll")), "exports no function named run_code"},
        {"lost_exports.dll", patched(dll, export_directory, 0x7FFF0000, 4),
         "damaged PE file (the export directory lies outside the file)"},
        {"truncated.dll", truncated, "damaged PE headers (section .text extends beyond the end of the file)"},
    };
    for (const auto& c : cases) {
        write_bytes(s / c.file, c.bytes);
        EXPECT_EQ(tovras::check_main_library(s / c.file), c.error) << c.file;
    }
    EXPECT_EQ(tovras::check_main_library(s / "missing.dll"), "cannot be read (No such file or directory)");
}

}  // namespace

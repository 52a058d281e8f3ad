// The import check through tovras-pack: which DLLs of the main library's
// imports are reported, with which text, as warnings or, with --strict, as
// errors that leave no output (and an older one as it was).
#include <functional>  // std::function
#include <sstream>     // std::istringstream
#include <utility>     // std::pair

#include <gtest/gtest.h>

#include "dll_builder.h"
#include "pe/byte_io.h"
#include "test_support.h"
#include "tests/support/label_name.h"

using namespace tovras_test;

namespace {

struct import_case {
    const char* label;
    std::vector<std::pair<std::string, dll_plan>> dlls;  // paths in the folder and their images
    std::vector<std::string> extra;                      // options besides --main, --output and --launcher
    std::vector<std::string> lines;                      // the warnings, notes and errors, in order
    int status = 0;
    std::string main = "app.dll";
    std::function<void(const fs::path& app)> prepare = [](const fs::path&) {};
};

void PrintTo(const import_case& c, std::ostream* os) { *os << c.label; }

const std::string fails_unless = " nor a Windows system library: the run will fail unless the target system "
                                 "provides it (e.g. a Visual C++ runtime)";

std::string missing(const std::string& dll, const std::string& importers, const std::string& main = "app.dll") {
    return dll + ", imported by " + importers + ", is neither beside " + main + fails_unless;
}

std::string warning(const std::string& text) { return "tovras-pack: warning: " + text; }
std::string error(const std::string& text) { return "tovras-pack: error: " + text; }

std::vector<import_case> import_cases() {
    const dll_plan kernel_only = {0x8664, {"KERNEL32.dll"}, {}};
    return {
        {"absent_dll", {{"app.dll", {0x8664, {"KERNEL32.dll", "absent.dll"}, {}}}}, {},
         {warning(missing("absent.dll", "app.dll"))}},
        {"absent_dll_strict", {{"app.dll", {0x8664, {"KERNEL32.dll", "absent.dll"}, {}}}}, {"--strict"},
         {error(missing("absent.dll", "app.dll"))}, 1},
        {"quiet_says_nothing", {{"app.dll", {0x8664, {"absent.dll"}, {}}}}, {"--quiet"}, {}},
        {"beside_letter_case_ignored", {{"app.dll", {0x8664, {"HELPER.DLL"}, {}}}, {"Helper.dll", kernel_only}},
         {"--strict"}, {}},
        {"in_a_subfolder", {{"app.dll", {0x8664, {"helper.dll"}, {}}}, {"lib/helper.dll", kernel_only}}, {},
         {warning(missing("helper.dll", "app.dll") + "; the folder has it as lib/helper.dll, but it must lie beside "
                                                     "app.dll")}},
        {"main_in_a_subfolder",
         {{"bin/app.dll", {0x8664, {"helper.dll", "zlib1.dll"}, {}}}, {"bin/helper.dll", kernel_only},
          {"zlib1.dll", kernel_only}},
         {},
         {warning(missing("zlib1.dll", "bin/app.dll", "bin/app.dll") +
                  "; the folder has it as zlib1.dll, but it must lie beside bin/app.dll")},
         0, "bin/app.dll"},
        {"through_a_dll_of_the_folder",
         {{"app.dll", {0x8664, {"helper.dll", "libstdc++-6.dll"}, {}}},
          {"helper.dll", {0x8664, {"libstdc++-6.dll", "libgcc_s_seh-1.dll"}, {}}}},
         {},
         {warning(missing("libstdc++-6.dll", "app.dll and helper.dll")),
          warning(missing("libgcc_s_seh-1.dll", "helper.dll"))}},
        {"system_libraries_and_api_sets",
         {{"app.dll",
           {0x8664,
            {"KERNEL32.dll", "USER32.dll", "msvcrt.dll", "ntdll.dll", "comctl32.dll", "WS2_32.dll", "msvcp60.dll",
             "api-ms-win-core-synch-l1-2-0.dll", "API-MS-Win-Core-Path-L1-1-0.dll",
             "ext-ms-win-ntuser-message-l1-1-0.dll"},
            {"SHELL32.dll"}}}},
         {"--strict"},
         {}},
        {"runtimes_windows_does_not_ship_strict",
         {{"app.dll",
           {0x8664, {"vcruntime140.dll", "MSVCP140.dll", "msvcr120.dll", "libwinpthread-1.dll", "d3dx9_43.dll"}, {}}}},
         {"--strict"},
         {error(missing("vcruntime140.dll", "app.dll")), error(missing("MSVCP140.dll", "app.dll")),
          error(missing("msvcr120.dll", "app.dll")), error(missing("libwinpthread-1.dll", "app.dll")),
          error(missing("d3dx9_43.dll", "app.dll"))},
         1},
        {"universal_crt_a_note_even_when_strict",
         {{"app.dll", {0x8664, {"ucrtbase.dll", "helper.dll"}, {}}},
          {"helper.dll", {0x8664, {"api-ms-win-crt-heap-l1-1-0.dll", "API-MS-WIN-CRT-RUNTIME-L1-1-0.DLL"}, {}}}},
         {"--strict"},
         {"tovras-pack: note: the Universal C Runtime (ucrtbase.dll, api-ms-win-crt-*), imported by app.dll and "
          "helper.dll, is part of Windows from Windows 10 on; Windows Vista to 8.1 need its update (KB2999226) "
          "installed"}},
        {"delay_load",
         {{"app.dll", {0x8664, {"KERNEL32.dll"}, {"lazy.dll", "helper.dll"}}},
          {"helper.dll", {0x8664, {"gone.dll"}, {}}}},
         {},
         {warning(missing("lazy.dll", "app.dll (delay-load)")), warning(missing("gone.dll", "helper.dll"))}},
        {"import_cycle",
         {{"app.dll", {0x8664, {"a.dll"}, {}}}, {"a.dll", {0x8664, {"b.dll"}, {}}},
          {"b.dll", {0x8664, {"A.DLL", "app.dll", "absent.dll"}, {"a.dll"}}}},
         {},
         {warning(missing("absent.dll", "b.dll"))}},
        {"x86_library", {{"app.dll", {0x8664, {"old.dll"}, {}}}, {"old.dll", {0x014C, {"KERNEL32.dll"}, {}}}}, {},
         {warning("old.dll, imported by app.dll, cannot be loaded: it is built for x86 (machine 0x014c), not "
                  "x86-64")}},
        {"arm64_library_strict",
         {{"app.dll", {0x8664, {"KERNEL32.dll", "arm.dll"}, {}}}, {"helper.dll", {0x8664, {"arm.dll"}, {}}},
          {"arm.dll", {0xAA64, {"KERNEL32.dll"}, {}}}},
         {"--strict"},
         {error("arm.dll, imported by app.dll, cannot be loaded: it is built for ARM64 (machine 0xaa64), not "
                "x86-64")},
         1},
        {"not_a_pe_file", {{"app.dll", {0x8664, {"data.dll"}, {}}}}, {},
         {warning("data.dll, imported by app.dll, cannot be loaded: not a PE file (no MZ signature)")}, 0, "app.dll",
         [](const fs::path& app) { write_text(app / "data.dll", "not a library"); }},
        {"damaged_import_table", {{"app.dll", {0x8664, {"helper.dll"}, {}}}}, {},
         {warning("helper.dll: the DLLs it imports cannot be read (damaged import directory (descriptor 0 lies "
                  "outside the file))")},
         0, "app.dll",
         [](const fs::path& app) {
             built_dll helper = build_dll({0x8664, {"KERNEL32.dll"}, {}});
             tovras::store_u32(&helper.bytes.at(helper.directories + 8), 0x9000);
             write_bytes(app / "helper.dll", helper.bytes);
         }},
    };
}

// Answers the lines of `err` that are warnings, notes or errors.
std::vector<std::string> reported_lines(const std::string& err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        for (const char* kind : {"tovras-pack: warning: ", "tovras-pack: note: ", "tovras-pack: error: "})
            if (line.rfind(kind, 0) == 0) lines.push_back(line);
    return lines;
}

class import_check : public ::testing::TestWithParam<import_case> {};

TEST_P(import_check, reports_what_the_run_would_lack) {
    const import_case& c = GetParam();
    scratch s;
    const fs::path app = s / "app", out = s / "app.exe";
    for (const auto& [name, plan] : c.dlls) write_dll(app / name, plan);
    c.prepare(app);
    // A failing pack leaves the older output as it was.
    const std::string older = "an older output";
    if (c.status != 0) write_text(out, older);
    std::vector<std::string> args = {"--main", c.main, "--output", out.string(), "--launcher",
                                     fixture("fixture_app.exe").string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(app.string());
    const run_result r = pack(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(reported_lines(r.err), c.lines) << r.err;
    if (c.status == 0) {
        EXPECT_EQ(read_file(out).substr(0, 2), "MZ");
    } else {
        EXPECT_EQ(read_file(out), older);
        EXPECT_EQ(files_below(s.dir).size(), c.dlls.size() + 1) << "no temporary output is left";
    }
}

INSTANTIATE_TEST_SUITE_P(folders, import_check, ::testing::ValuesIn(import_cases()), label_name());

TEST(import_check, with_strict_leaves_no_output_where_there_was_none) {
    scratch s;
    write_dll(s / "app/app.dll", {0x8664, {"absent.dll"}, {}});
    const run_result r = pack({"--main", "app.dll", "--output", (s / "app.exe").string(), "--launcher",
                               fixture("fixture_app.exe").string(), "--strict", (s / "app").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, error(missing("absent.dll", "app.dll")) + "\n");
    EXPECT_EQ(files_below(s.dir), std::vector<std::string>{"app/app.dll"});
}

}  // namespace

// The import check through tovras-pack: which DLLs of the main library's
// imports are reported, with which text, as warnings or, with --strict, as
// errors that leave no output (and an older one as it was); and which are
// collected from the folders of --dll-path and --toolchain.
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

// Small DLL folders are built in a scratch folder and packed, and what tovras-pack prints and
// leaves on disk is compared with a table row. The two parameterized suites work alike:
// import_check covers reports about DLLs that the run would lack, dll_collection the DLLs taken
// from searched folders. A row's plans are written first, its prepare function then adds what a
// plan cannot express, and the pack runs last. Expected messages come from the text builders
// below, so a change of wording is made in one place.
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

// Both pieces are joined directly to the text before them, hence the leading space here and the
// leading comma below. Together they read "... nor a Windows system library, nor in a folder of
// --dll-path or --toolchain".
const std::string neither = " nor a Windows system library";
const std::string searched = ", nor in a folder of --dll-path or --toolchain";

// The warnings' texts, by what the DLL is: one of the mingw-w64 runtime,
// one of the Visual C++ runtime, any other.
std::string missing(const std::string& dll, const std::string& importers, const std::string& main = "app.dll",
                    const std::string& where = neither) {
    // `main` appears twice and must be the path as given to --main: for "bin/app.dll" the text
    // says "beside bin/app.dll", not just the file name. `where` is replaced by neither + searched
    // when the run was given folders to search.
    return dll + ", imported by " + importers + ", is neither beside " + main + where + ": it must be shipped beside " +
           main + "; --dll-path DIR collects it from the folder DIR that holds it";
}
std::string missing_mingw(const std::string& dll, const std::string& importers) {
    // The main library is fixed as app.dll and no searched folders are mentioned, so this text
    // fits only rows with that main library and without --dll-path or --toolchain.
    return dll + ", imported by " + importers + ", is neither beside app.dll" + neither +
           ": it comes with the mingw-w64 toolchain and must be shipped beside app.dll; --toolchain COMPILER (the "
           "compiler that built it) or --dll-path DIR collects it";
}
std::string missing_visual_cpp(const std::string& dll) {
    // The importer is fixed too: only a DLL that app.dll alone imports can be described with this.
    return dll + ", imported by app.dll, is neither beside app.dll" + neither +
           ": the run will fail unless the target system has the Visual C++ runtime installed (Microsoft's Visual "
           "C++ Redistributable) or it is shipped beside app.dll";
}

// The prefixes here and in error() must stay equal to those reported_lines looks for, or the
// expected lines could never be found.
std::string warning(const std::string& text) { return "tovras-pack: warning: " + text; }
std::string error(const std::string& text) { return "tovras-pack: error: " + text; }

std::vector<import_case> import_cases() {
    // A leaf for the import graphs: its one import is a system library, so a DLL with this image
    // adds no line of its own to the report.
    const dll_plan kernel_only = {0x8664, {"KERNEL32.dll"}, {}};
    // Fields are filled by position, so a row with a prepare function must also spell out status
    // and main. A missing DLL gets one line naming its importers, in the order the walk meets
    // them: libstdc++-6.dll, wanted by app.dll, precedes libgcc_s_seh-1.dll, wanted only by
    // helper.dll. In import_cycle, a.dll and b.dll lead back to each other, yet absent.dll is
    // reported once. In arm64_library_strict, helper.dll imports arm.dll as well but is not named,
    // because nothing reachable from app.dll imports it.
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
         {warning(missing_mingw("libstdc++-6.dll", "app.dll and helper.dll")),
          warning(missing_mingw("libgcc_s_seh-1.dll", "helper.dll"))}},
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
         {error(missing_visual_cpp("vcruntime140.dll")), error(missing_visual_cpp("MSVCP140.dll")),
          error(missing_visual_cpp("msvcr120.dll")), error(missing_mingw("libwinpthread-1.dll", "app.dll")),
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
             // A plan describes only sound images, so the damage is done to the bytes after
             // building and the file is written by hand.
             built_dll helper = build_dll({0x8664, {"KERNEL32.dll"}, {}});
             // Data directories take 8 bytes each and the import directory is the second, so +8 is
             // its address field. 0x9000 points past the small image, while the headers stay
             // readable: the DLL itself passes as loadable and only its list of imports is
             // reported.
             tovras::store_u32(&helper.bytes.at(helper.directories + 8), 0x9000);
             write_bytes(app / "helper.dll", helper.bytes);
         }},
    };
}

// Answers the lines of `err` that are warnings, notes or errors.
std::vector<std::string> reported_lines(const std::string& err) {
    std::vector<std::string> lines;
    // Other output is dropped, including the "tovras-pack: collected" lines, which dll_collection
    // picks out for itself. The order of the lines is kept, and the tests compare it.
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        for (const char* kind : {"tovras-pack: warning: ", "tovras-pack: note: ", "tovras-pack: error: "})
            if (line.rfind(kind, 0) == 0) lines.push_back(line);
    return lines;
}

class import_check : public ::testing::TestWithParam<import_case> {};

// The same row checks three things: the exit status, the exact lines reported, and the state of
// the output file after success or failure.
TEST_P(import_check, reports_what_the_run_would_lack) {
    const import_case& c = GetParam();
    scratch s;
    const fs::path app = s / "app", out = s / "app.exe";
    for (const auto& [name, plan] : c.dlls) write_dll(app / name, plan);
    // Runs after the DLLs are written and before the pack, so it can add files to a folder that
    // already has its libraries.
    c.prepare(app);
    // A failing pack leaves the older output (a PE file, which it may replace) as it was.
    const std::string older = read_file(fixture("fixture_main.dll"));
    if (c.status != 0) write_text(out, older);
    std::vector<std::string> args = {"--main", c.main, "--output", out.string(), "--launcher",
                                     fixture("fixture_app.exe").string()};
    // The row's options go before the folder, which stays the last argument.
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(app.string());
    const run_result r = pack(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Compares whole lines and their number, so an extra warning fails the test just as a missing
    // one does; rows with an empty list demand silence.
    EXPECT_EQ(reported_lines(r.err), c.lines) << r.err;
    if (c.status == 0) {
        // Reading the first two bytes shows both that the output exists and that it begins as a PE
        // file does.
        EXPECT_EQ(read_file(out).substr(0, 2), "MZ");
    } else {
        EXPECT_EQ(read_file(out), older);
        // The one file added to the row's DLLs is the older output. Files made by prepare are not
        // counted, so a failing row that used it would need another sum; at present no failing row
        // does.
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
    // The whole of standard error is compared here, not just the filtered lines, so nothing but
    // the one error may be printed.
    EXPECT_EQ(r.err, error(missing("absent.dll", "app.dll")) + "\n");
    EXPECT_EQ(files_below(s.dir), std::vector<std::string>{"app/app.dll"});
}

// A row describes a folder to pack, the folders to search, and four views of the result: messages,
// collected files, archive entries and status. Paths are written with S/ for the scratch folder,
// whose real name is known only when the test runs; in_scratch puts it in.
struct collection_case {
    const char* label;
    // Paths below the scratch folder and their images: app/ is the folder
    // packed, the others the folders searched.
    std::vector<std::pair<std::string, dll_plan>> dlls;
    std::vector<std::string> extra;      // options besides --main, --output and --launcher; S/ is the scratch folder
    std::vector<std::string> lines;      // the warnings and errors, in order
    // These follow the order in which the walk finds the DLLs, which differs from that of the
    // archive: mid.dll is collected before leaf.dll but listed after it.
    std::vector<std::string> collected;  // the summary's "collected" lines, in order
    std::vector<std::string> listed;     // the archive's entries, in order
    int status = 0;
    std::string main = "app.dll";
    std::function<void(const fs::path& s)> prepare = [](const fs::path&) {};
};

void PrintTo(const collection_case& c, std::ostream* os) { *os << c.label; }

// A compiler that answers as mingw-w64's g++ does on Debian, from folders
// below `s`: its own runtime folder for libstdc++ and libgcc, the sysroot's
// for the rest, the bare name for a file it does not have.
void write_fake_compiler(const fs::path& s) {
    // The shell takes the first pattern that fits, so the three named DLLs must come before the
    // general -print-file-name=* branch. There "${1#-print-file-name=}" strips the option and
    // echoes the bare name, as for zlib1.dll, which is then found only through the "libraries:"
    // folders. That list holds a folder that is never made, which the search has to pass over. The
    // path for libwinpthread-1.dll climbs through "..", yet the summary must show S/sys/lib.
    write_text(s / "cc",
               "#!/bin/sh\n"
               "case \"$1\" in\n"
               "-print-file-name=libstdc++-6.dll|-print-file-name=libgcc_s_seh-1.dll)\n"
               "  echo \"" + (s / "gcc/12/").string() + "${1#-print-file-name=}\" ;;\n"
               "-print-file-name=libwinpthread-1.dll)\n"
               "  echo \"" + (s / "gcc/12/../../sys/lib/libwinpthread-1.dll").string() + "\" ;;\n"
               "-print-file-name=*) echo \"${1#-print-file-name=}\" ;;\n"
               "-print-search-dirs)\n"
               "  echo \"install: " + (s / "gcc/12/").string() + "\"\n"
               "  echo \"programs: =" + (s / "gcc/bin/").string() + "\"\n"
               "  echo \"libraries: =" + (s / "gcc/12/").string() + ":" + (s / "absent/").string() + ":" +
                   (s / "sys/lib/").string() + "\" ;;\n"
               "*) exit 1 ;;\n"
               "esac\n");
    // tovras-pack has to start the script as a program, which needs the execute permission.
    fs::permissions(s / "cc", fs::perms::owner_all);
}

std::vector<collection_case> collection_cases() {
    // Serves as the end of a chain: a collected DLL with this image brings in nothing further.
    const dll_plan kernel_only = {0x8664, {"KERNEL32.dll"}, {}};
    // Wrong choices are made visible by decoys that import gone.dll, which exists nowhere. If
    // S/two/x.dll were taken instead of S/one/x.dll, a warning about gone.dll would appear; if
    // S/one/a.dll replaced the one beside app.dll, --strict would make the pack fail. Two rows
    // give --toolchain, one of them ahead of --dll-path, to show that the latter is searched first
    // whatever the order of the options. The archive lists the main library first, so app.dll
    // stands before a.dll.
    return {
        {"a_dll_and_the_one_it_needs",
         {{"app/app.dll", {0x8664, {"KERNEL32.dll", "mid.dll"}, {}}}, {"one/mid.dll", {0x8664, {"leaf.dll"}, {}}},
          {"one/leaf.dll", kernel_only}},
         {"--dll-path", "S/one"},
         {},
         {"collected mid.dll from S/one", "collected leaf.dll from S/one"},
         {"app.dll", "leaf.dll", "mid.dll"}},
        {"letter_case_ignored_the_folders_spelling_kept",
         {{"app/app.dll", {0x8664, {"MID.DLL"}, {}}}, {"one/Mid.dll", kernel_only}},
         {"--dll-path", "S/one"},
         {},
         {"collected Mid.dll from S/one"},
         {"app.dll", "Mid.dll"}},
        {"the_first_folder_that_holds_it",
         {{"app/app.dll", {0x8664, {"x.dll"}, {}}}, {"one/x.dll", {0x8664, {"y.dll"}, {}}},
          {"two/x.dll", {0x8664, {"gone.dll"}, {}}}, {"two/y.dll", kernel_only}},
         {"--dll-path", "S/one", "--dll-path", "S/two"},
         {},
         {"collected x.dll from S/one", "collected y.dll from S/two"},
         {"app.dll", "x.dll", "y.dll"}},
        {"strict_with_a_dll_found_nowhere",
         {{"app/app.dll", {0x8664, {"mid.dll"}, {}}}, {"one/mid.dll", {0x8664, {"nowhere.dll"}, {}}}},
         {"--dll-path", "S/one", "--strict"},
         {error(missing("nowhere.dll", "mid.dll", "app.dll", neither + searched))},
         {},
         {},
         1},
        {"what_lies_beside_it_is_not_collected",
         {{"app/app.dll", {0x8664, {"a.dll"}, {}}}, {"app/a.dll", kernel_only}, {"one/a.dll", {0x8664, {"gone.dll"}, {}}},
          {"one/KERNEL32.dll", kernel_only}},
         {"--dll-path", "S/one", "--strict"},
         {},
         {},
         {"app.dll", "a.dll"}},
        {"beside_a_main_library_in_a_subfolder",
         {{"app/bin/app.dll", {0x8664, {"mid.dll"}, {}}}, {"one/mid.dll", kernel_only}},
         {"--dll-path", "S/one"},
         {},
         {"collected bin/mid.dll from S/one"},
         {"bin\\app.dll", "bin\\mid.dll"},
         0,
         "bin/app.dll"},
        {"one_for_another_machine",
         {{"app/app.dll", {0x8664, {"old.dll"}, {}}}, {"one/old.dll", {0x014C, {"KERNEL32.dll"}, {}}}},
         {"--dll-path", "S/one"},
         {warning("S/one/old.dll, imported by app.dll, cannot be loaded: it is built for x86 (machine 0x014c), not "
                  "x86-64")},
         {},
         {"app.dll"}},
        {"from_the_toolchains_own_folders",
         {{"app/app.dll", {0x8664, {"libstdc++-6.dll", "zlib1.dll"}, {}}},
          {"gcc/12/libstdc++-6.dll", {0x8664, {"libgcc_s_seh-1.dll", "libwinpthread-1.dll"}, {}}},
          {"gcc/12/libgcc_s_seh-1.dll", kernel_only},
          {"sys/lib/libwinpthread-1.dll", kernel_only},
          {"sys/lib/zlib1.dll", kernel_only}},
         {"--toolchain", "S/cc"},
         {},
         {"collected libstdc++-6.dll from S/gcc/12", "collected zlib1.dll from S/sys/lib",
          "collected libgcc_s_seh-1.dll from S/gcc/12", "collected libwinpthread-1.dll from S/sys/lib"},
         {"app.dll", "libgcc_s_seh-1.dll", "libstdc++-6.dll", "libwinpthread-1.dll", "zlib1.dll"},
         0,
         "app.dll",
         write_fake_compiler},
        {"dll_path_before_the_toolchain",
         {{"app/app.dll", {0x8664, {"zlib1.dll"}, {}}}, {"one/zlib1.dll", kernel_only},
          {"sys/lib/zlib1.dll", {0x8664, {"gone.dll"}, {}}}},
         {"--toolchain", "S/cc", "--dll-path", "S/one"},
         {},
         {"collected zlib1.dll from S/one"},
         {"app.dll", "zlib1.dll"},
         0,
         "app.dll",
         write_fake_compiler},
    };
}

class dll_collection : public ::testing::TestWithParam<collection_case> {};

TEST_P(dll_collection, takes_what_the_folder_lacks_from_the_folders_searched) {
    const collection_case& c = GetParam();
    scratch s;
    for (const auto& [name, plan] : c.dlls) write_dll(s / name, plan);
    // The scratch folder is passed, not the app folder as in import_check, because the fake
    // compiler lies at S/cc, outside what is packed.
    c.prepare(s.dir);
    const fs::path out = s / "app.exe";
    std::vector<std::string> args = {"--main", c.main, "--output", out.string(), "--launcher",
                                     fixture("fixture_app.exe").string(), "--level", "3"};
    // Options without S/, such as --strict, go through the same call, so a row need not mark which
    // ones are paths.
    for (const std::string& option : c.extra) args.push_back(in_scratch(option, s.dir));
    args.push_back((s / "app").string());
    const run_result r = pack(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    std::vector<std::string> lines, collected;
    for (const std::string& line : c.lines) lines.push_back(in_scratch(line, s.dir));
    EXPECT_EQ(reported_lines(r.err), lines) << r.err;
    // The summary is read from standard error a second time, since reported_lines has dropped
    // these lines.
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);)
        if (line.rfind("tovras-pack: collected ", 0) == 0) collected.push_back(line.substr(13));
    // The real paths are put in here, so a DLL taken from the wrong folder shows up as a different
    // line.
    std::vector<std::string> expected_collected;
    for (const std::string& line : c.collected) expected_collected.push_back(in_scratch(line, s.dir));
    EXPECT_EQ(collected, expected_collected);
    if (c.status != 0) {
        // No older output was written for these rows, so a failed pack must leave the name unused.
        // The test stops here, as there is no archive to list.
        EXPECT_FALSE(fs::exists(out));
        return;
    }
    // The finished file is read back with --list, which checks what the archive holds and not only
    // what the summary claimed.
    const run_result listed = pack({"--list", out.string()});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::vector<std::string> names;
    std::istringstream rows(listed.out);
    // Entry rows come first and the "template: " row ends them. getline stands on the left so that
    // a failed read stops the loop before `row` is looked at.
    for (std::string row; std::getline(rows, row) && row.rfind("template: ", 0) != 0;)
        names.push_back(row.substr(16));
    EXPECT_EQ(names, c.listed) << listed.out;
}

INSTANTIATE_TEST_SUITE_P(folders, dll_collection, ::testing::ValuesIn(collection_cases()), label_name());

// The folder a DLL was collected from must not find its way into the output. Both packs use the
// same app folder and equal images of mid.dll, so the searched folder and the output's folder are
// the only differences between them.
TEST(dll_collection, the_same_collected_files_give_the_same_bytes) {
    scratch s;
    write_dll(s / "app/app.dll", {0x8664, {"mid.dll"}, {}});
    write_dll(s / "one/mid.dll", {0x8664, {"KERNEL32.dll"}, {}});
    write_dll(s / "copy/mid.dll", {0x8664, {"KERNEL32.dll"}, {}});
    // Under the same output name, which goes into OriginalFilename.
    for (const char* folder : {"one", "copy"}) {
        fs::create_directories(s / "out" / folder);
        const run_result r = pack({"--main", "app.dll", "--output", (s / "out" / folder / "app.exe").string(),
                                   "--launcher", fixture("fixture_app.exe").string(), "--level", "3", "--dll-path",
                                   (s / folder).string(), (s / "app").string()});
        // Stops at the first failed pack, since the comparison below needs both files.
        ASSERT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(read_bytes(s / "out/one/app.exe"), read_bytes(s / "out/copy/app.exe"));
}

}  // namespace

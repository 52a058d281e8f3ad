// A program as the main entry: packed with its imports collected as a main
// library's are, the template following its subsystem (a contradicting
// choice refused), the program record written, listed, verified and kept
// by --extract (and each fault of a record told), the program's refusals,
// and its manifest's level, icon and version information carried over. The
// programs are built in memory by the tests' own builder.
#include <gtest/gtest.h>

#include <optional>  // std::optional
#include <string>    // std::string

#include "dll_builder.h"
#include "pack_app.h"
#include "packer/readers/packed_archive.h"
#include "payload/archive_format.h"
#include "pe/icon_group.h"
#include "test_ico.h"
#include "test_support.h"
#include "tests/support/archive_builder.h"
#include "tests/support/label_name.h"

using namespace tovras_test;

namespace {

constexpr uint16_t gui = 2, cui = 3;

// The record of a program named in 7 UTF-16 units ("app.exe"), byte by byte.
const std::string app_exe_record("TVPG\x01\x00\x07\x00", 8);

const char program_line[] = "main: program app.exe (started in a process of its own)";

// Makes the folder `app`: app.exe, the program of `plan`, and data/config.txt.
void make_program_app(const fs::path& app, dll_plan plan) {
    plan.program = true;
    write_dll(app / "app.exe", plan);
    write_text(app / "data/config.txt", "greeting=hello\n");
}

// Answers the lines of `text` but its last (a pack's summary, whose time varies).
std::string all_but_the_last_line(const std::string& text) {
    const size_t end = text.rfind('\n', text.size() < 2 ? 0 : text.size() - 2);
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

// Answers --main app.exe --output OUT --launcher (the fixture template)
// OPTIONS... APP.
std::vector<std::string> program_args(const fs::path& app, const fs::path& out,
                                      const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"--main", "app.exe", "--output", out.string(), "--launcher",
                                     fixture("fixture_app.exe").string()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(app.string());
    return args;
}

// Answers the program record that `exe` carries, none without one.
std::optional<std::string> program_record_of(const fs::path& exe) {
    tovras::packed_archive archive;
    EXPECT_EQ(outcome(tovras::open_packed_archive(exe, archive)), "");
    if (!archive.has_program_record) return std::nullopt;
    return std::string(archive.program_record.begin(), archive.program_record.end());
}

TEST(program_main, packs_with_its_imports_collected_and_lists_as_a_program) {
    scratch s;
    make_program_app(s / "app", {.imports = {"KERNEL32.dll", "helper.dll", "extra.dll", "missing.dll"}});
    write_dll(s / "app/helper.dll", {});
    write_dll(s / "dlls/extra.dll", {.imports = {"KERNEL32.dll"}});
    const packer_with_templates packer(s);
    const run_result packed =
        packer.pack_with({"--dll-path", (s / "dlls").string()}, s / "app", s / "app.exe", "app.exe", false);
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(all_but_the_last_line(packed.err),
              in_scratch("tovras-pack: warning: missing.dll, imported by app.exe, is neither beside app.exe nor a "
                         "Windows system library, nor in a folder of --dll-path or --toolchain: it must be shipped "
                         "beside app.exe; --dll-path DIR collects it from the folder DIR that holds it\n"
                         "tovras-pack: collected extra.dll from S/dlls\n"
                         "tovras-pack: template: console, as app.exe is a Windows CUI program\n",
                         s.dir));
    const run_result listed = pack({"--list", (s / "app.exe").string()});
    ASSERT_EQ(listed.status, 0) << listed.err;
    auto row = [](const fs::path& file, const std::string& name) {
        const std::string size = std::to_string(fs::file_size(file));
        return std::string(14 - size.size(), ' ') + size + "  " + name + "\n";
    };
    EXPECT_EQ(listed.out.substr(0, listed.out.find("template: ")),
              row(s / "app/app.exe", "app.exe") + row(s / "app/data/config.txt", "data\\config.txt") +
                  row(s / "dlls/extra.dll", "extra.dll") + row(s / "app/helper.dll", "helper.dll"));
    EXPECT_EQ(listed_line(s / "app.exe", "template: "), console_line);
    EXPECT_EQ(listed_line(s / "app.exe", "main: "), program_line);
    EXPECT_EQ(program_record_of(s / "app.exe"), app_exe_record);

    // With --strict the DLL found nowhere is an error, and nothing is written.
    const run_result strict = packer.pack_with({"--strict"}, s / "app", s / "strict.exe", "app.exe");
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(strict.err, "tovras-pack: error: extra.dll, imported by app.exe, is neither beside app.exe nor a Windows "
                          "system library: it must be shipped beside app.exe; --dll-path DIR collects it from the "
                          "folder DIR that holds it\n"
                          "tovras-pack: error: missing.dll, imported by app.exe, is neither beside app.exe nor a "
                          "Windows system library: it must be shipped beside app.exe; --dll-path DIR collects it from "
                          "the folder DIR that holds it\n");
    EXPECT_FALSE(fs::exists(s / "strict.exe"));
}

struct taken_case {
    const char* label;
    std::optional<uint16_t> program;  // the main entry: app.exe of this subsystem, or none for app.dll
    std::vector<std::string> options;  // BIN/ stands for the packer's folder
    uint16_t subsystem;                // the output's
    std::string told;                  // the summary's line of the template
};

void PrintTo(const taken_case& c, std::ostream* os) { *os << c.label; }

class template_taken : public ::testing::TestWithParam<taken_case> {};

TEST_P(template_taken, follows_the_program_or_for_a_library_says_how_to_choose) {
    const taken_case& c = GetParam();
    scratch s;
    const std::string main = c.program ? "app.exe" : "app.dll";
    if (c.program)
        make_program_app(s / "app", {.subsystem = *c.program});
    else
        make_app(s / "app", 100);
    const packer_with_templates packer(s);
    std::vector<std::string> options = c.options;
    for (std::string& option : options) option = replace_all(option, "BIN/", packer.bin.string() + "/");
    const run_result packed = packer.pack_with(options, s / "app", s / "app.exe", main, false);
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(all_but_the_last_line(packed.err),
              "tovras-pack: " + replace_all(c.told, "BIN/", packer.bin.string() + "/") + "\n");
    EXPECT_EQ(subsystem_of(s / "app.exe"), c.subsystem);
    EXPECT_EQ(listed_line(s / "app.exe", "template: "), c.subsystem == gui ? windowed_line : console_line);
    EXPECT_EQ(listed_line(s / "app.exe", "main: "),
              c.program ? program_line : "main: library app.dll (loaded, and its run_code called)");
}

const std::string from_console_program = "template: console, as app.exe is a Windows CUI program";
const std::string from_gui_program = "template: windowed, as app.exe is a Windows GUI program";

INSTANTIATE_TEST_SUITE_P(
    mains, template_taken,
    ::testing::Values(
        taken_case{"console_program", cui, {}, cui, from_console_program},
        taken_case{"gui_program", gui, {}, gui, from_gui_program},
        taken_case{"console_program_with_console", cui, {"--console"}, cui, from_console_program},
        taken_case{"gui_program_with_windowed", gui, {"--windowed"}, gui, from_gui_program},
        taken_case{"gui_program_with_a_gui_launcher", gui, {"--launcher", "BIN/tovras-launcher.exe"}, gui,
                   "template: BIN/tovras-launcher.exe, windowed (subsystem 2, Windows GUI), as --launcher gives it"},
        taken_case{"console_program_with_a_console_launcher", cui, {"--launcher", "BIN/tovras-launcher-console.exe"},
                   cui,
                   "template: BIN/tovras-launcher-console.exe, console (subsystem 3, Windows CUI), as --launcher "
                   "gives it"},
        taken_case{"library", std::nullopt, {}, gui,
                   "template: windowed, the default for a main library; --console packs into the console one"},
        taken_case{"library_with_windowed", std::nullopt, {"--windowed"}, gui,
                   "template: windowed, as --windowed asks; --console packs into the console one"},
        taken_case{"library_with_console", std::nullopt, {"--console"}, cui,
                   "template: console, as --console asks; without it, the windowed one"}),
    label_name());

struct contradiction_case {
    const char* label;
    uint16_t program;                  // app.exe's subsystem
    std::vector<std::string> options;  // BIN/ the packer's folder, S/ the scratch folder
    std::string error;
};

void PrintTo(const contradiction_case& c, std::ostream* os) { *os << c.label; }

class template_contradiction : public ::testing::TestWithParam<contradiction_case> {};

TEST_P(template_contradiction, is_a_usage_error_naming_both_and_writes_nothing) {
    const contradiction_case& c = GetParam();
    scratch s;
    make_program_app(s / "app", {.subsystem = c.program});
    const packer_with_templates packer(s);
    write_bytes(s / "native.exe", patched(fixture("fixture_app.exe"), 24 + 68, 1, 2));
    auto placed = [&](const std::string& text) {
        return in_scratch(replace_all(text, "BIN/", packer.bin.string() + "/"), s.dir);
    };
    std::vector<std::string> options = c.options;
    for (std::string& option : options) option = placed(option);
    const std::vector<std::string> before = tree_of(s.dir);
    const run_result r = packer.pack_with(options, s / "app", s / "out.exe", "app.exe", false);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tovras-pack: error: " + placed(c.error) + " (see tovras-pack --help)\n");
    EXPECT_EQ(tree_of(s.dir), before) << "nothing is written";
}

const std::string follows = ", and the launcher follows the program";
const std::string empty_console = ": it would show an empty console beside the program; ";
const std::string own_console = ": the program would open a console window of its own; ";

INSTANTIATE_TEST_SUITE_P(
    choices, template_contradiction,
    ::testing::Values(
        contradiction_case{"console_for_a_gui_program", gui, {"--console"},
                           "--console gives a console launcher (Windows CUI, subsystem 3), and app.exe is a Windows "
                           "GUI program (subsystem 2)" + empty_console + "give --windowed, or neither" + follows},
        contradiction_case{"windowed_for_a_console_program", cui, {"--windowed"},
                           "--windowed gives a windowed launcher (Windows GUI, subsystem 2), and app.exe is a Windows "
                           "CUI program (subsystem 3)" + own_console + "give --console, or neither" + follows},
        contradiction_case{"gui_launcher_for_a_console_program", cui, {"--launcher", "BIN/tovras-launcher.exe"},
                           "--launcher BIN/tovras-launcher.exe is a Windows GUI launcher (subsystem 2), and app.exe "
                           "is a Windows CUI program (subsystem 3)" + own_console +
                               "give a template of subsystem 3, or no --launcher" + follows},
        contradiction_case{"console_launcher_for_a_gui_program", gui,
                           {"--launcher", "BIN/tovras-launcher-console.exe"},
                           "--launcher BIN/tovras-launcher-console.exe is a Windows CUI launcher (subsystem 3), and "
                           "app.exe is a Windows GUI program (subsystem 2)" + empty_console +
                               "give a template of subsystem 2, or no --launcher" + follows},
        contradiction_case{"native_launcher_for_a_console_program", cui, {"--launcher", "S/native.exe"},
                           "--launcher S/native.exe is a native launcher (subsystem 1), and app.exe is a Windows CUI "
                           "program (subsystem 3): give a template of subsystem 3, or no --launcher" + follows}),
    label_name());

struct refused_case {
    const char* label;
    dll_plan plan;
    const char* name;  // of the main entry, in the folder
    std::string error;  // after "APP/NAME: "
};

void PrintTo(const refused_case& c, std::ostream* os) { *os << c.label; }

class program_refusal : public ::testing::TestWithParam<refused_case> {};

TEST_P(program_refusal, is_one_line_and_writes_nothing) {
    const refused_case& c = GetParam();
    scratch s;
    make_app(s / "app", 100);
    std::vector<uint8_t> bytes = build_dll(c.plan).bytes;
    if (std::string(c.label) == "not_executable") bytes[0x40 + 22] &= ~0x02;  // IMAGE_FILE_EXECUTABLE_IMAGE off
    write_bytes(s / "app" / c.name, bytes);
    std::vector<std::string> args = pack_args(s / "app", s / "out.exe");
    args[1] = c.name;
    const std::vector<std::string> before = tree_of(s.dir);
    const run_result r = pack(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tovras-pack: error: " + (s / "app" / c.name).string() + ": " + c.error + "\n");
    EXPECT_EQ(tree_of(s.dir), before) << "nothing is written";
}

const std::string only_x86_64 = ": the launcher starts only x86-64 programs; build it for x86-64";
const std::string only_windows = ": the launcher starts only Windows GUI (2) and Windows CUI (3) programs";
const std::string dll_named_exe = "a DLL named as an executable (.exe): a main library is loaded, not started; name it "
                                  ".dll, or give --main the program itself";

INSTANTIATE_TEST_SUITE_P(
    images, program_refusal,
    ::testing::Values(
        refused_case{"x86_program", {.machine = 0x014C, .program = true}, "tool.exe",
                     "a 32-bit program (machine 0x014c, x86)" + only_x86_64},
        refused_case{"arm64_program", {.machine = 0xAA64, .program = true}, "tool.exe",
                     "a program for ARM64 (machine 0xaa64)" + only_x86_64},
        refused_case{"native_program", {.program = true, .subsystem = 1}, "tool.exe",
                     "a program of the native subsystem (1)" + only_windows},
        refused_case{"efi_program", {.program = true, .subsystem = 10}, "tool.exe",
                     "a program of the EFI application subsystem (10)" + only_windows},
        refused_case{"not_executable", {.program = true}, "tool.exe",
                     "not marked as an executable image, which Windows would not start"},
        refused_case{"dll_named_exe", {}, "tool.exe", dll_named_exe},
        refused_case{"dll_named_exe_in_capitals", {}, "TOOL.EXE", dll_named_exe},
        refused_case{"program_named_dll", {.program = true}, "tool.dll",
                     "an executable named as a DLL (.dll): a program is started, not loaded; name it .exe, or give "
                     "--main a DLL that exports run_code"}),
    label_name());

// The record goes in beside the seal; --verify and --extract read it, and a
// pack of a library from a program's exe as the template drops it.
TEST(program_main, list_verify_and_extract_keep_the_program_record_and_a_library_pack_drops_it) {
    scratch s;
    make_program_app(s / "app", {.subsystem = gui});
    const std::vector<std::string> args = {"--quiet", "--main", "app.exe", "--launcher", fixture("fixture_app.exe").string()};
    for (const char* mode : {"per-run", "cache"}) {
        SCOPED_TRACE(mode);
        const fs::path exe = s / (std::string(mode) + ".exe");
        std::vector<std::string> command = args;
        command.insert(command.end(), {"--output", exe.string()});
        if (std::string(mode) == "cache") command.push_back("--cache");
        command.push_back((s / "app").string());
        ASSERT_EQ(pack(command).status, 0);
        EXPECT_EQ(program_record_of(exe), app_exe_record);
        EXPECT_EQ(listed_line(exe, "main: "), program_line);
        const run_result verified = pack({"--verify", exe.string()});
        EXPECT_EQ(verified.out, exe.string() + ": ok\n") << verified.err;
        const fs::path out = s / (std::string(mode) + "-files");
        ASSERT_EQ(pack({"--extract", exe.string(), out.string()}).status, 0);
        EXPECT_EQ(read_bytes(out / "app.exe"), read_bytes(s / "app/app.exe"));
        EXPECT_EQ(read_file(out / "data/config.txt"), "greeting=hello\n");
    }
    make_app(s / "library", 100);
    ASSERT_EQ(pack(pack_args(s / "library", s / "library.exe", {"--quiet"}, s / "per-run.exe")).status, 0);
    EXPECT_EQ(program_record_of(s / "library.exe"), std::nullopt);
    EXPECT_EQ(listed_line(s / "library.exe", "main: "), "main: library app.dll (loaded, and its run_code called)");
}

struct record_case {
    const char* label;
    bool sealed;
    std::string record;
    std::string fault;  // after "FILE: "; "" for whole
};

void PrintTo(const record_case& c, std::ostream* os) { *os << c.label; }

class program_record_fault : public ::testing::TestWithParam<record_case> {};

TEST_P(program_record_fault, is_told_by_verify_and_refused_by_extract_and_list) {
    const record_case& c = GetParam();
    scratch s;
    const fs::path exe = s / "program.exe";
    const std::string records = record_stream({{u"app.exe", "MZ"}, {u"data\\a.txt", "abc"}});
    const std::string resource = archive_resource(raw_block_frame(records));
    const std::string seal = stream_seal(records);
    pack_with_archive_bytes(fixture("fixture_app.exe"), std::vector<uint8_t>(resource.begin(), resource.end()), exe,
                            nullptr, c.sealed ? &seal : nullptr, nullptr, &c.record);
    const run_result verified = pack({"--verify", exe.string()});
    const std::string ok = c.sealed ? "ok" : "ok (no seal: the content itself could not be checked)";
    EXPECT_EQ(verified.out, exe.string() + ": " + (c.fault.empty() ? ok : c.fault) + "\n");
    EXPECT_EQ(verified.status, c.fault.empty() ? 0 : 1);
    const run_result extracted = pack({"--extract", exe.string(), (s / "out").string()});
    const run_result listed = pack({"--list", exe.string()});
    if (c.fault.empty()) {
        EXPECT_EQ(extracted.status, 0) << extracted.err;
        EXPECT_EQ(read_file(s / "out/data/a.txt"), "abc");
        EXPECT_EQ(listed_line(exe, "main: "), program_line);
        return;
    }
    const std::string refused = "tovras-pack: error: " + exe.string() + ": " + c.fault + "\n";
    EXPECT_EQ(extracted.status, 1);
    EXPECT_EQ(extracted.err, refused);
    EXPECT_EQ(list_dir(s.dir), std::vector<std::string>{"program.exe"});
    EXPECT_EQ(listed.status, 1);
    EXPECT_EQ(listed.err, refused);
}

// Answers the record with the two bytes at `at` set to `value`.
std::string record_with(uint32_t at, uint16_t value) {
    std::string record = app_exe_record;
    record[at] = static_cast<char>(value & 0xFF);
    record[at + 1] = static_cast<char>(value >> 8);
    return record;
}

const std::string at = "fault at offset ";

INSTANTIATE_TEST_SUITE_P(
    records, program_record_fault,
    ::testing::Values(
        record_case{"whole", true, app_exe_record, ""},
        record_case{"whole_without_a_seal", false, app_exe_record, ""},
        record_case{"empty", true, "", at + "0 of the program record: it is 0 bytes, not 8"},
        record_case{"cut_short", true, app_exe_record.substr(0, 7), at + "7 of the program record: it is 7 bytes, not 8"},
        record_case{"a_byte_after_it", true, app_exe_record + '\0', at + "8 of the program record: it is 9 bytes, not 8"},
        record_case{"other_tag", true, record_with(0, 'T' | 'W' << 8),
                    at + "1 of the program record: it does not start with the tag TVPG"},
        record_case{"other_version", true, record_with(4, 2), at + "4 of the program record: its format version is 2, not 1"},
        record_case{"no_length", true, record_with(6, 0), at + "6 of the program record: it gives the program's name as 0 units"},
        record_case{"longer_than_a_name", true, record_with(6, 1024),
                    at + "6 of the program record: it gives the program's name as 1024 units, more than the 1023 of "
                         "the longest entry name"},
        record_case{"another_entrys_length", true, record_with(6, 10),
                    at + "6 of the program record: it gives the program's name as 10 units, and the archive's first "
                         "entry's is 7"},
        record_case{"another_length_without_a_seal", false, record_with(6, 6),
                    at + "6 of the program record: it gives the program's name as 6 units, and the archive's first "
                         "entry's is 7"}),
    label_name());

// The programs of the manifest cases: GUI, so that the fixture template fits.
dll_plan program_with_manifest(const std::optional<std::string>& manifest) {
    dll_plan plan{.program = true, .subsystem = gui};
    if (manifest) plan.resources.push_back(resource(24, 1, *manifest, 1033));
    return plan;
}

struct level_case {
    const char* label;
    std::optional<std::string> program_manifest;  // none: the program has no manifest
    std::vector<std::string> options;             // S/ the scratch folder
    std::optional<std::string> level;             // in the output's manifest: none for the template's unchanged
    std::string told;                             // the summary's line of the level, "" for none
};

void PrintTo(const level_case& c, std::ostream* os) { *os << c.label; }

class program_level : public ::testing::TestWithParam<level_case> {};

TEST_P(program_level, is_the_launchers_unless_an_option_says_otherwise) {
    const level_case& c = GetParam();
    scratch s;
    make_program_app(s / "app", program_with_manifest(c.program_manifest));
    write_text(s / "invoker.xml", manifest_asking("asInvoker"));
    std::vector<std::string> options = c.options;
    for (std::string& option : options) option = in_scratch(option, s.dir);
    const run_result packed = pack(program_args(s / "app", s / "app.exe", options));
    ASSERT_EQ(packed.status, 0) << packed.err;
    const std::string told = "tovras-pack: template: " + fixture("fixture_app.exe").string() +
                             ", windowed (subsystem 2, Windows GUI), as --launcher gives it\n";
    EXPECT_EQ(all_but_the_last_line(packed.err), told + (c.told.empty() ? "" : "tovras-pack: " + c.told + "\n"));
    const std::string original = extracted_resource(fixture("fixture_app.exe"), 24, 1);
    const std::string manifest = extracted_resource(s / "app.exe", 24, 1);
    if (std::find(c.options.begin(), c.options.end(), "--manifest") != c.options.end())
        EXPECT_EQ(manifest, read_file(s / "invoker.xml"));
    else
        EXPECT_EQ(manifest, replace_all(original, "level=\"asInvoker\"", "level=\"" + c.level.value_or("asInvoker") + "\""));
}

const std::string admin_told = "the launcher asks for elevation (requireAdministrator), as app.exe's manifest does";

INSTANTIATE_TEST_SUITE_P(
    manifests, program_level,
    ::testing::Values(
        level_case{"require_administrator", manifest_asking("requireAdministrator"), {}, "requireAdministrator",
                   admin_told},
        level_case{"highest_available", manifest_asking("highestAvailable"), {}, "highestAvailable",
                   "the launcher asks for elevation (highestAvailable), as app.exe's manifest does"},
        level_case{"as_invoker", manifest_asking("asInvoker"), {}, std::nullopt, ""},
        level_case{"no_level", "<assembly xmlns='urn:schemas-microsoft-com:asm.v1' manifestVersion='1.0'/>", {},
                   std::nullopt, ""},
        level_case{"no_manifest", std::nullopt, {}, std::nullopt, ""},
        level_case{"manifest_file_wins", manifest_asking("requireAdministrator"), {"--manifest", "S/invoker.xml"},
                   std::nullopt, ""},
        level_case{"uac_admin_wins", manifest_asking("highestAvailable"), {"--uac-admin"}, "requireAdministrator", ""}),
    label_name());

// An elevated run never uses the cache: a program that asks for elevation is
// refused with --cache, as a manifest file that asks for it is.
TEST(program_main, a_program_asking_for_elevation_is_refused_with_cache) {
    scratch s;
    for (const std::string level : {"requireAdministrator", "highestAvailable"}) {
        make_program_app(s / level, program_with_manifest(manifest_asking(level)));
        const std::vector<std::string> before = tree_of(s.dir);
        const run_result r = pack(program_args(s / level, s / "app.exe", {"--cache"}));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tovras-pack: error: " + (s / level / "app.exe").string() +
                             ": its manifest's requestedExecutionLevel level=\"" + level +
                             "\" asks for elevation, and an elevated run never uses the cache of --cache: pack it "
                             "without --cache\n");
        EXPECT_EQ(tree_of(s.dir), before) << "nothing is written";
    }
}

// A manifest that cannot be read gives its reason as a warning: the program
// still packs, the launcher's manifest unchanged.
TEST(program_main, a_program_manifest_that_cannot_be_read_is_a_warning) {
    scratch s;
    make_program_app(s / "app", program_with_manifest("<assembly>"));
    const run_result r = pack(program_args(s / "app", s / "app.exe"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "tovras-pack: warning: " + (s / "app/app.exe").string() +
                  ": its manifest is not well-formed XML (line 1: no element found), so the launcher asks for no "
                  "elevation for it; --uac-admin or --manifest FILE asks for it\n");
    EXPECT_EQ(extracted_resource(s / "app.exe", 24, 1), extracted_resource(fixture("fixture_app.exe"), 24, 1));
}

// The icon group of `images` (ids from `first_id`), as a program carries it.
std::string icon_group(const std::vector<ico_image>& images, uint16_t first_id) {
    std::vector<uint8_t> group = {0, 0, 1, 0, static_cast<uint8_t>(images.size()), 0};
    const std::vector<uint8_t> ico = make_ico(images);
    for (size_t i = 0; i < images.size(); ++i) {
        group.insert(group.end(), ico.begin() + 6 + 16 * i, ico.begin() + 6 + 16 * i + 12);
        group.insert(group.end(), {static_cast<uint8_t>(first_id + i), 0});
    }
    return std::string(group.begin(), group.end());
}

// What the icon of `exe` is, read by wrestool: the first group and each image it names.
std::string icon_of(const fs::path& exe) {
    const std::string group = extracted_resource(exe, tovras::rt_group_icon);
    std::string icon = group;
    for (size_t i = 6; i + 14 <= group.size(); i += 14)
        icon += extracted_resource(exe, tovras::rt_icon, static_cast<uint8_t>(group[i + 12]) | group[i + 13] << 8);
    return icon;
}

// The program's icon becomes the launcher's, as the same images given by
// --icon would; --icon wins over it.
TEST(program_main, takes_the_programs_icon_unless_icon_is_given) {
    scratch s;
    const std::vector<ico_image> own = {dib_image(16, 16, 0xFF10A040), png_image(48, 48, 0xFF4010A0)};
    dll_plan plan{.program = true, .subsystem = gui};
    plan.resources = {resource(tovras::rt_group_icon, 7, icon_group(own, 20), 1033),
                      resource(tovras::rt_icon, 20, std::string(own[0].bytes.begin(), own[0].bytes.end()), 1033),
                      resource(tovras::rt_icon, 21, std::string(own[1].bytes.begin(), own[1].bytes.end()), 1033)};
    make_program_app(s / "app", plan);
    const std::vector<ico_image> other = {png_image(32, 32, 0xFFFF8000)};
    write_bytes(s / "own.ico", make_ico(own));
    write_bytes(s / "other.ico", make_ico(other));
    auto packed = [&](const std::string& name, const std::vector<std::string>& options) {
        const run_result r = pack(program_args(s / "app", s / name, options));
        EXPECT_EQ(r.status, 0) << r.err;
        return icon_of(s / name);
    };
    // Compared whole, not shown: the images are kilobytes of pixels.
    const std::string taken = packed("taken.exe", {"--quiet"});
    EXPECT_TRUE(taken != icon_of(fixture("fixture_app.exe"))) << "the template's icon";
    EXPECT_TRUE(taken == packed("given.exe", {"--quiet", "--icon", (s / "own.ico").string()}));
    EXPECT_TRUE(packed("other.exe", {"--quiet", "--icon", (s / "other.ico").string()}) ==
                icon_group(other, 1) + std::string(other[0].bytes.begin(), other[0].bytes.end()));
}

TEST(program_main, an_icon_group_naming_a_missing_image_is_refused) {
    scratch s;
    const std::vector<ico_image> own = {dib_image(16, 16, 0xFF10A040)};
    dll_plan plan{.program = true, .subsystem = gui};
    plan.resources = {resource(tovras::rt_group_icon, 1, icon_group(own, 5))};
    make_program_app(s / "app", plan);
    const run_result r = pack(program_args(s / "app", s / "app.exe"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tovras-pack: error: " + (s / "app/app.exe").string() +
                         ": its icon group names the icon image 5, which it does not have; --icon FILE gives the "
                         "launcher another\n");
    EXPECT_FALSE(fs::exists(s / "app.exe"));
}

// As a main library's: the program's version information, an application's,
// OriginalFilename the output's name.
TEST(program_main, takes_the_programs_version_information) {
    scratch s;
    dll_plan plan{.program = true, .subsystem = gui};
    plan.resources = {resource(16, 1, extracted_resource(fixture("fixture_versioned.dll"), 16), 0x0407)};
    make_program_app(s / "app", plan);
    const run_result packed = pack(program_args(s / "app", s / "packed.exe", {"--quiet", "--company", "Other Works"}));
    ASSERT_EQ(packed.status, 0) << packed.err;
    const std::string version = extracted_resource(s / "packed.exe", 16);
    const std::u16string expected[] = {u"Fixture Product", u"packed.exe", u"Other Works", u"Fixture library"};
    for (const std::u16string& text : expected) {
        const std::string bytes(reinterpret_cast<const char*>(text.data()), 2 * text.size());
        EXPECT_NE(version.find(bytes), std::string::npos);
    }
    EXPECT_EQ(version.find(std::string("v\0e\0r\0s\0i\0o\0n\0e\0d\0.\0d\0l\0l\0", 26)), std::string::npos)
        << "the program's OriginalFilename is replaced";
}

}  // namespace

// Every input tovras-pack refuses: its message, its status, and that no
// output file (nor a temporary one) is left; a failed pack leaves an older
// output as it was.
#include <signal.h>     // kill, SIGINT, SIGKILL
#include <sys/mount.h>  // mount, umount2
#include <sys/stat.h>   // mkfifo
#include <unistd.h>     // geteuid

#include <algorithm>   // std::fill, std::search
#include <cerrno>      // errno
#include <chrono>      // std::chrono
#include <cstring>     // std::strerror
#include <functional>  // std::function
#include <thread>      // std::this_thread::sleep_for

#include <gtest/gtest.h>

#include "pack_app.h"
#include "payload/archive_format.h"
#include "pe/pe_image.h"
#include "test_support.h"
#include "tests/support/archive_builder.h"
#include "tests/support/label_name.h"

using namespace tovras_test;

namespace {

// One input the packer refuses. prepare gets the scratch folder, the finished test app below it
// and a working command line, and spoils what the case is about; the paths are const, but what
// lies below them may change. It is a std::function because one case captures a string. error
// holds the text after "tovras-pack: error: " with placeholders that the test fills in.
struct refusal_case {
    const char* label;
    std::function<void(const fs::path& s, const fs::path& app, std::vector<std::string>& args)> prepare;
    std::string error;  // APP, S and FIXTURES stand for those folders
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.label; }

// Overwrites the value of an option already given and otherwise adds the pair before the last
// argument, which is the application folder: with {..., DIR} a new --icon gives {..., --icon,
// S/bad.ico, DIR}. An option is found as a separate argument, so the --main=NAME form would not
// match. args must not be empty.
void set_option(std::vector<std::string>& args, const std::string& option, const std::string& value) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == option) {
            // Adding a second --main instead would be a usage error ("--main given twice", status
            // 2), and the case would not reach the input it is about.
            args[i + 1] = value;
            return;
        }
    args.insert(args.end() - 1, {option, value});
}

void set_dir(std::vector<std::string>& args, const fs::path& dir) { args.back() = dir.string(); }

// Makes S/cc a compiler that runs the shell `script`, and the toolchain.
void use_compiler(const fs::path& s, std::vector<std::string>& args, const std::string& script) {
    // The packer runs this file as a program, so it needs the #! line and the execute bit. The
    // script sees the packer's question as its arguments: toolchain_without_folders answers by $1,
    // and "exit 3" answers nothing and fails.
    write_text(s / "cc", "#!/bin/sh\n" + script + "\n");
    fs::permissions(s / "cc", fs::perms::owner_all);
    set_option(args, "--toolchain", (s / "cc").string());
}

// Answers the fixture template with its headers moved so that the section
// table ends exactly where SizeOfHeaders ends: a valid image without room.
std::vector<uint8_t> template_without_room() {
    std::vector<uint8_t> b = read_bytes(fixture("fixture_app.exe"));
    // Offsets from the PE signature at pe: section count at 6, size of the optional header at 20,
    // SizeOfHeaders at 24 + 60. The fields are little-endian and read as 16 bits, which fits a
    // fixture whose headers end at 1024.
    const uint32_t pe = b[0x3C] | (b[0x3D] << 8);
    const uint32_t sections = b[pe + 6] | (b[pe + 7] << 8);
    const uint32_t optional = b[pe + 20] | (b[pe + 21] << 8);
    const uint32_t headers = b[pe + 24 + 60] | (b[pe + 24 + 61] << 8);
    // Signature (4), file header (20), optional header and 40 bytes for each section header. With
    // an optional header of 240 bytes and 11 sections that is 704, and in 1024 bytes of headers
    // the block moves to 1024 - 704 = 320.
    const uint32_t length = 4 + 20 + optional + 40 * sections;
    const uint32_t moved = headers - length;
    // The block is copied out first: old and new place may overlap, and the fill below wipes the
    // old one. Bytes before pe keep the DOS header, and bytes from headers on keep the sections,
    // so their file offsets still hold.
    std::vector<uint8_t> block(b.begin() + pe, b.begin() + pe + length);
    std::fill(b.begin() + pe, b.begin() + headers, 0);
    std::copy(block.begin(), block.end(), b.begin() + moved);
    // The field at 0x3C tells readers where the PE signature is. For 320 = 0x140 the bytes are
    // 0x40 and 0x01; its upper two bytes stay as they are.
    b[0x3C] = static_cast<uint8_t>(moved);
    b[0x3D] = static_cast<uint8_t>(moved >> 8);
    return b;
}

// Answers the bytes after the last section of `image`; 0 when it cannot be
// read, which no case expects. Called while the cases are listed, before any
// test runs: it asserts nothing.
uint64_t bytes_after_sections(const fs::path& image) {
    tovras::file_reader reader;
    tovras::pe_headers headers;
    // Both calls answer something true on failure, and || stops at the first, so headers are not
    // read from a file that did not open. A result of 0 would turn up in the expected message and
    // make that case fail, not crash the listing.
    if (tovras::open_file_reader(image, reader) || tovras::read_pe_headers(reader, headers)) return 0;
    return headers.file_size - tovras::raw_data_end(headers);
}

// Writes `bytes` as the scratch folder's t.exe and makes it the template.
void use_template(const fs::path& s, std::vector<std::string>& args, const std::vector<uint8_t>& bytes) {
    write_bytes(s / "t.exe", bytes);
    set_option(args, "--launcher", (s / "t.exe").string());
}

std::vector<refusal_case> refusal_cases() {
    const std::string long_component(250, 'x');
    std::string long_name;
    for (int i = 0; i < 5; ++i) long_name += long_component + "\\";
    long_name += "tail.txt";
    return {
        {"dir_missing", [](auto& s, auto&, auto& args) { set_dir(args, s / "nope"); }, "cannot read S/nope (No such file or directory)"},
        {"dir_is_a_file", [](auto&, auto& app, auto& args) { set_dir(args, app / "data/config.txt"); },
         "APP/data/config.txt: not a folder"},
        {"main_missing", [](auto&, auto&, auto& args) { set_option(args, "--main", "nope.dll"); },
         "cannot read APP/nope.dll (No such file or directory)"},
        {"main_folder", [](auto&, auto&, auto& args) { set_option(args, "--main", "data"); },
         "--main data: not a regular file"},
        {"main_outside", [](auto&, auto&, auto& args) { set_option(args, "--main", "../app.dll"); },
         "--main ../app.dll: must name a file inside the folder, relative to it"},
        {"main_link_outside",
         [](auto& s, auto& app, auto& args) {
             fs::copy_file(app / "app.dll", s / "elsewhere.dll");
             fs::create_symlink(s / "elsewhere.dll", app / "link.dll");
             set_option(args, "--main", "link.dll");
         },
         "--main link.dll: leads outside APP"},
        {"main_not_pe", [](auto&, auto&, auto& args) { set_option(args, "--main", "data\\config.txt"); },
         "APP/data/config.txt: not a PE file (no MZ signature)"},
        {"main_i386",
         [](auto&, auto& app, auto& args) {
             write_bytes(app / "x86.dll", patched(app / "app.dll", 4, 0x014C, 2));
             set_option(args, "--main", "x86.dll");
         },
         "APP/x86.dll: not an x86-64 image (machine 0x014c)"},
        {"main_without_run_code", [](auto&, auto&, auto& args) { set_option(args, "--main", "lib/helper.dll"); },
         "APP/lib/helper.dll: exports no function named run_code; the main library defines "
         "extern \"C\" __declspec(dllexport) int run_code(int argc, wchar_t** argv)"},
        {"device_name", [](auto&, auto& app, auto&) { write_text(app / "data/CON", ""); },
         "APP/data/CON: the name \"CON\" is a reserved device name on Windows"},
        {"device_name_with_extension", [](auto&, auto& app, auto&) { write_text(app / "lib/Com7.log", ""); },
         "APP/lib/Com7.log: the name \"Com7.log\" is a reserved device name on Windows"},
        {"console_device_name", [](auto&, auto& app, auto&) { write_text(app / "data/conout$.txt", ""); },
         "APP/data/conout$.txt: the name \"conout$.txt\" is a reserved device name on Windows"},
        {"trailing_dot", [](auto&, auto& app, auto&) { write_text(app / "readme.", ""); },
         "APP/readme.: the name \"readme.\" ends with a dot, which Windows drops"},
        {"trailing_space", [](auto&, auto& app, auto&) { write_text(app / "data/notes /a.txt", ""); },
         "APP/data/notes : the name \"notes \" ends with a space, which Windows drops"},
        {"forbidden_character", [](auto&, auto& app, auto&) { write_text(app / "data/why?.txt", ""); },
         "APP/data/why?.txt: the name \"why?.txt\" holds the character ?, which Windows does not allow"},
        {"control_character", [](auto&, auto& app, auto&) { write_text(app / "bell\a", ""); },
         "APP/bell\a: the name holds a control character (0x07), which Windows does not allow"},
        {"letter_case_duplicates",
         [](auto&, auto& app, auto&) {
             write_text(app / "data/Readme.txt", "1");
             write_text(app / "data/README.txt", "2");
         },
         "APP: entry names \"data\\README.txt\" and \"data\\Readme.txt\" differ only in letter case, which Windows "
         "takes for the same file"},
        {"name_too_long",
         [long_component](auto&, auto& app, auto&) {
             fs::path path = app;
             for (int i = 0; i < 5; ++i) path /= long_component;
             write_text(path / "tail.txt", "");
         },
         "APP: invalid entry name \"" + long_name + "\": it is " + std::to_string(long_name.size()) +
             " UTF-16 units long, more than " + std::to_string(archive_name_max_units)},
        {"fifo", [](auto&, auto& app, auto&) { ASSERT_EQ(mkfifo((app / "pipe").c_str(), 0600), 0); },
         "APP/pipe: not a regular file (a FIFO)"},
        {"link_loop", [](auto&, auto& app, auto&) { fs::create_symlink("self", app / "data/self"); },
         "APP/data/self: the symbolic link loops"},
        {"link_outside",
         [](auto& s, auto& app, auto&) {
             write_text(s / "secret.txt", "secret");
             fs::create_symlink(s / "secret.txt", app / "data/secret");
         },
         "APP/data/secret: the symbolic link leads outside APP (to S/secret.txt)"},
        {"template_missing", [](auto& s, auto&, auto& args) { set_option(args, "--launcher", (s / "none.exe").string()); },
         "cannot read S/none.exe (No such file or directory)"},
        {"template_not_pe",
         [](auto&, auto& app, auto& args) { set_option(args, "--launcher", (app / "data/config.txt").string()); },
         "APP/data/config.txt: not a PE file (no MZ signature)"},
        {"template_pe32",
         [](auto& s, auto&, auto& args) { use_template(s, args, patched(fixture("fixture_app.exe"), 24, 0x010B, 2)); },
         "S/t.exe: not a PE32+ image (optional header magic 0x010b, PE32+ has 0x020b)"},
        {"template_arm64",
         [](auto& s, auto&, auto& args) { use_template(s, args, patched(fixture("fixture_app.exe"), 4, 0xAA64, 2)); },
         "S/t.exe: not an x86-64 image (machine 0xaa64)"},
        {"template_dll",
         [](auto&, auto&, auto& args) { set_option(args, "--launcher", fixture("fixture_main.dll").string()); },
         "FIXTURES/fixture_main.dll: a DLL, not an executable"},
        {"template_not_executable",
         [](auto& s, auto&, auto& args) {
             use_template(s, args, patched(fixture("fixture_app.exe"), 22, 0x022C, 2));  // without 0x0002
         },
         "S/t.exe: not marked as an executable image"},
        {"template_without_room", [](auto& s, auto&, auto& args) { use_template(s, args, template_without_room()); },
         "S/t.exe: no room for another section header (the headers end at 1024 bytes and the section table at "
         "1024)"},
        {"template_header_room_in_use",
         [](auto& s, auto&, auto& args) {
             // A byte where the next section header would go.
             use_template(s, args, patched(fixture("fixture_app.exe"), 24 + 240 + 11 * 40 + 4, 0xFF, 1));
         },
         "S/t.exe: no room for another section header (the bytes after the section table are in use)"},
        {"template_with_appended_data",
         [](auto& s, auto&, auto& args) {
             std::vector<uint8_t> b = read_bytes(fixture("fixture_app.exe"));
             b.resize(b.size() + 100, 0xAB);
             use_template(s, args, b);
         },
         "S/t.exe: it has 100 bytes after its last section (data appended to the image)"},
        {"template_unstripped",
         [](auto&, auto&, auto& args) {
             set_option(args, "--launcher", fixture("fixture_app_unstripped.exe").string());
         },
         "FIXTURES/fixture_app_unstripped.exe: it has " +
             std::to_string(bytes_after_sections(fixture("fixture_app_unstripped.exe"))) +
             " bytes after its last section (a symbol table: strip the template)"},
        {"template_certificate_not_at_end",
         [](auto& s, auto&, auto& args) {
             // A 16-byte certificate table where the image ends, 16 more bytes after it.
             const uint32_t size = static_cast<uint32_t>(fs::file_size(fixture("fixture_app.exe")));
             std::vector<uint8_t> with_size = patched(fixture("fixture_app.exe"), 24 + 112 + 4 * 8, size, 4);
             const uint32_t pe = with_size[0x3C] | (with_size[0x3D] << 8);
             with_size[pe + 24 + 112 + 4 * 8 + 4] = 16;
             with_size.resize(size + 32, 0);
             use_template(s, args, with_size);
         },
         "S/t.exe: its Authenticode certificate table is not at the end of the file"},
        {"icon_missing", [](auto& s, auto&, auto& args) { set_option(args, "--icon", (s / "none.ico").string()); },
         "cannot read S/none.ico (No such file or directory)"},
        {"icon_not_an_icon",
         [](auto& s, auto&, auto& args) {
             write_text(s / "bad.ico", "BM not an icon");
             set_option(args, "--icon", (s / "bad.ico").string());
         },
         "S/bad.ico: not an icon file (no icon header)"},
        {"dll_path_missing", [](auto& s, auto&, auto& args) { set_option(args, "--dll-path", (s / "none").string()); },
         "cannot read S/none (No such file or directory)"},
        {"dll_path_a_file",
         [](auto&, auto& app, auto& args) { set_option(args, "--dll-path", (app / "empty.txt").string()); },
         "--dll-path APP/empty.txt: not a folder"},
        {"toolchain_missing",
         [](auto& s, auto&, auto& args) { set_option(args, "--toolchain", (s / "none-g++").string()); },
         "--toolchain S/none-g++: cannot ask it for its runtime folders (No such file or directory)"},
        {"toolchain_failing",
         [](auto& s, auto&, auto& args) { use_compiler(s, args, "exit 3"); },
         "--toolchain S/cc: cannot ask it for its runtime folders (it ended with status 3)"},
        {"toolchain_without_folders",
         [](auto& s, auto&, auto& args) {
             // As a compiler answers that has none of the files: the bare name, no library folder that exists.
             use_compiler(s, args, "case \"$1\" in -print-search-dirs) echo 'libraries: =" + (s / "none").string() +
                                       "' ;; *) echo \"${1#-print-file-name=}\" ;; esac");
         },
         "--toolchain S/cc: it names no folder of runtime DLLs (asked with -print-file-name and -print-search-dirs)"},
        {"output_is_a_folder", [](auto& s, auto&, auto& args) { set_option(args, "--output", (s / "out").string()); },
         "S/out: is a folder"},
        {"output_folder_missing",
         [](auto& s, auto&, auto& args) { set_option(args, "--output", (s / "none/app.exe").string()); },
         "cannot write S/none/app.exe: its folder S/none does not exist"},
        // Before any other check: the folder and the main library are wrong too.
        {"output_folder_missing_first",
         [](auto& s, auto&, auto& args) {
             set_option(args, "--output", (s / "none/app.exe").string());
             set_option(args, "--main", "nope.dll");
             set_dir(args, s / "nope");
         },
         "cannot write S/none/app.exe: its folder S/none does not exist"},
        {"output_folder_a_file",
         [](auto& s, auto& app, auto& args) { set_option(args, "--output", (app / "empty.txt/app.exe").string()); },
         "cannot write APP/empty.txt/app.exe: APP/empty.txt is not a folder"},
    };
}

class pack_refusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(pack_refusal, has_its_message_status_1_and_no_output) {
    const refusal_case& c = GetParam();
    scratch s;
    const fs::path app = s / "app";
    make_app(app, 1000);
    fs::create_directories(s / "out");
    std::vector<std::string> args = pack_args(app, s / "out/app.exe");
    c.prepare(s.dir, app, args);
    std::string expected = replace_all(c.error, "APP", app.string());
    // FIXTURES goes before S/: "FIXTURES/fixture_main.dll" itself contains "S/", and the other
    // order would put the scratch folder into the middle of the word.
    expected = replace_all(expected, "FIXTURES", fixture("").parent_path().string());
    expected = replace_all(expected, "S/", s.dir.string() + "/");
    const std::vector<std::string> before = tree_of(s.dir);
    const run_result r = pack(args);
    EXPECT_EQ(r.status, 1);
    // The whole of standard error is compared, so a second message fails the case as well.
    // output_folder_missing_first depends on it: two more inputs are wrong there, and neither may
    // be reported.
    EXPECT_EQ(r.err, "tovras-pack: error: " + expected + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(tree_of(s.dir), before) << "nothing is written";
}

INSTANTIATE_TEST_SUITE_P(bad_inputs, pack_refusal, ::testing::ValuesIn(refusal_cases()), label_name());

// One command line that is wrong in itself. args is given whole, without pack_args, because many
// cases are about an option that is missing, doubled or combined with another.
struct usage_case {
    const char* label;
    std::vector<std::string> args;  // OUT and APP stand for the output and the folder
    std::string error;              // APP stands for the folder
};

void PrintTo(const usage_case& c, std::ostream* os) { *os << c.label; }

class pack_usage : public ::testing::TestWithParam<usage_case> {};

TEST_P(pack_usage, is_status_2_with_a_pointer_to_help) {
    scratch s;
    // The folder is real but S/app.exe is not made. Cases that pass OUT to --list, --verify or
    // --launcher therefore also show that the command line is judged before files are opened:
    // otherwise the message would be about a missing file.
    make_app(s / "app", 10);
    const std::string out = (s / "app.exe").string(), app = (s / "app").string();
    std::vector<std::string> args = GetParam().args;
    // Whole arguments are compared, so OUT or APP inside a longer one, such as --output=OUT, would
    // stay as written.
    for (std::string& arg : args) arg = arg == "OUT" ? out : arg == "APP" ? app : arg;
    const run_result r = pack(args);
    // Status 2 is for a command line that makes no sense, 1 for an input or output that is
    // refused, and the pointer to --help comes with 2 alone.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tovras-pack: error: " + replace_all(GetParam().error, "APP", app) + " (see tovras-pack --help)\n");
    EXPECT_FALSE(fs::exists(out));
}

INSTANTIATE_TEST_SUITE_P(
    command_lines, pack_usage,
    ::testing::Values(
        usage_case{"no_folder", {"--main", "app.dll", "--output", "OUT"}, "missing the application folder DIR"},
        usage_case{"no_main", {"--output", "OUT", "APP"}, "missing --main NAME"},
        usage_case{"no_output", {"--main", "app.dll", "APP"}, "missing --output FILE"},
        usage_case{"unknown_option", {"--frobnicate", "APP"}, "unknown option --frobnicate"},
        usage_case{"unknown_short_option", {"-x", "APP"}, "unknown option -x"},
        usage_case{"option_without_value", {"APP", "--main"}, "--main needs a value"},
        usage_case{"option_twice", {"--main", "a.dll", "--main=b.dll", "APP"}, "--main given twice"},
        usage_case{"level_zero", {"--main", "app.dll", "--output", "OUT", "--level", "0", "APP"},
                   "--level takes a whole number from 1 to 22, not 0"},
        usage_case{"level_above_22", {"--main", "app.dll", "--output", "OUT", "--level=23", "APP"},
                   "--level takes a whole number from 1 to 22, not 23"},
        usage_case{"level_a_word", {"--main", "app.dll", "--output", "OUT", "--level", "fast", "APP"},
                   "--level takes a whole number from 1 to 22, not fast"},
        usage_case{"threads_zero", {"--main", "app.dll", "--output", "OUT", "--threads", "0", "APP"},
                   "--threads takes a whole number from 1 to 256, not 0"},
        usage_case{"threads_above_256", {"--main", "app.dll", "--output", "OUT", "--threads", "257", "APP"},
                   "--threads takes a whole number from 1 to 256, not 257"},
        usage_case{"threads_negative", {"--main", "app.dll", "--output", "OUT", "--threads", "-4", "APP"},
                   "--threads takes a whole number from 1 to 256, not -4"},
        usage_case{"two_folders", {"--main", "app.dll", "--output", "OUT", "APP", "second"},
                   "more than one folder given (APP, second)"},
        usage_case{"list_with_an_option", {"--list", "OUT", "--quiet"}, "--list takes no other options and no folder"},
        usage_case{"list_with_a_folder", {"--list", "OUT", "APP"}, "--list takes no other options and no folder"},
        usage_case{"list_without_a_file", {"--list"}, "--list needs a value"},
        usage_case{"list_with_a_template", {"--list", "OUT", "--console"}, "--list takes no other options and no folder"},
        usage_case{"verify_with_a_folder", {"--verify", "OUT", "APP"}, "--verify takes no other options and no folder"},
        usage_case{"verify_with_an_option", {"--verify", "OUT", "--level", "3"},
                   "--verify takes no other options and no folder"},
        usage_case{"extract_without_a_folder", {"--extract", "OUT"}, "--extract needs the folder DIR to write into"},
        usage_case{"extract_with_an_option", {"--extract", "OUT", "--main", "app.dll", "APP"},
                   "--extract takes no other options, only the folder DIR"},
        usage_case{"list_and_verify", {"--list", "OUT", "--verify", "OUT"},
                   "--list, --verify and --extract each read one executable: give one of them"},
        usage_case{"verify_and_extract", {"--verify", "OUT", "--extract", "OUT", "APP"},
                   "--list, --verify and --extract each read one executable: give one of them"},
        usage_case{"console_then_windowed", {"--main", "app.dll", "--output", "OUT", "--console", "--windowed", "APP"},
                   "--console and --windowed ask for different templates: give one"},
        usage_case{"windowed_then_console", {"--main", "app.dll", "--output", "OUT", "--windowed", "--console", "APP"},
                   "--windowed and --console ask for different templates: give one"},
        usage_case{"launcher_and_console",
                   {"--main", "app.dll", "--output", "OUT", "--launcher", "OUT", "--console", "APP"},
                   "--launcher FILE names the template itself: give it without --console"},
        usage_case{"windowed_and_launcher",
                   {"--main", "app.dll", "--output", "OUT", "--windowed", "--launcher", "OUT", "APP"},
                   "--launcher FILE names the template itself: give it without --windowed"},
        usage_case{"template_with_a_value", {"--main", "app.dll", "--output", "OUT", "--console=yes", "APP"},
                   "--console takes no value"},
        usage_case{"strict_with_a_value", {"--main", "app.dll", "--output", "OUT", "--strict=yes", "APP"},
                   "--strict takes no value"},
        usage_case{"force_with_a_value", {"--main", "app.dll", "--output", "OUT", "--force=yes", "APP"},
                   "--force takes no value"},
        usage_case{"exclude_without_a_value", {"--main", "app.dll", "--output", "OUT", "APP", "--exclude"},
                   "--exclude needs a value"},
        usage_case{"exclude_the_main_library", {"--main", "app.dll", "--output", "OUT", "--exclude", "*.DLL", "APP"},
                   "--exclude *.DLL would leave out the main entry app.dll"},
        usage_case{"exclude_the_main_librarys_folder",
                   {"--main", "lib/helper.dll", "--output", "OUT", "--exclude=docs", "--exclude", "Lib", "APP"},
                   "--exclude Lib would leave out the main entry lib\\helper.dll"},
        usage_case{"exclude_everything", {"--main", "app.dll", "--output", "OUT", "--exclude", "**", "APP"},
                   "--exclude ** would leave out the main entry app.dll"},
        usage_case{"exclude_outside_the_folder", {"--main", "app.dll", "--output", "OUT", "--exclude", "../x", "APP"},
                   "--exclude ../x: a pattern names files below DIR, not \"..\""},
        usage_case{"list_with_force", {"--list", "OUT", "--force"}, "--list takes no other options and no folder"},
        // A value is judged only once the command is known.
        usage_case{"list_with_a_bad_value", {"--list", "OUT", "--level", "0"},
                   "--list takes no other options and no folder"},
        usage_case{"no_main_and_a_bad_value", {"--output", "OUT", "--threads", "0", "APP"}, "missing --main NAME"},
        usage_case{"two_bad_values", {"--main", "app.dll", "--output", "OUT", "--threads", "0", "--level", "0", "APP"},
                   "--threads takes a whole number from 1 to 256, not 0"},
        usage_case{"list_with_an_exclude", {"--list", "OUT", "--exclude", "x"},
                   "--list takes no other options and no folder"}),
    label_name());

TEST(pack_refusals, one_attempt_reports_every_refusal_of_the_plan) {
    scratch s;
    const fs::path app = s / "app";
    make_app(app, 1000);
    // Four inputs are wrong at once: this icon, a manifest whose root element has no namespace, an
    // output that is not a PE file and a --dll-path that does not exist. A packer that stopped at
    // the first would report one.
    write_text(s / "bad.ico", "BM not an icon");
    write_text(s / "m.xml", "<assembly manifestVersion='1.0'/>");
    write_text(s / "app.exe", "not a PE file");
    const std::vector<std::string> before = tree_of(s.dir);
    const run_result r = pack({"--main", "app.dll", "--output", (s / "app.exe").string(), "--launcher",
                               fixture("fixture_app.exe").string(), "--strict", "--icon", (s / "bad.ico").string(),
                               "--manifest", (s / "m.xml").string(), "--dll-path", (s / "none").string(), app.string()});
    EXPECT_EQ(r.status, 1);
    const std::string folder = s.dir.string() + "/";
    // The order is part of what is expected, and it is not that of the command line: --dll-path is
    // given last and reported first. The output's refusal comes last.
    EXPECT_EQ(r.err, "tovras-pack: error: cannot read " + folder + "none (No such file or directory)\n"
                     "tovras-pack: error: " + folder + "bad.ico: not an icon file (no icon header)\n"
                     "tovras-pack: error: " + folder + "m.xml: not an assembly manifest (its root element is <assembly> "
                     "in no namespace; a manifest's is <assembly> in the namespace urn:schemas-microsoft-com:asm.v1)\n"
                     "tovras-pack: error: " + folder + "app.exe: exists and is not a PE file; --force replaces it\n");
    EXPECT_EQ(tree_of(s.dir), before) << "nothing is written";
}

// Refusals of both kinds in one attempt: each printed in the order found
// with its own ending, and the status that of the worst (usage over
// failure), whichever came first.
struct mixed_case {
    const char* label;
    std::vector<std::string> extra;  // options besides those of pack_args; S/ is the scratch folder
    std::string output;              // below the scratch folder
    int status;
    std::vector<std::string> errors;  // every line printed, after "tovras-pack: error: "; S/ as above
};

void PrintTo(const mixed_case& c, std::ostream* os) { *os << c.label; }

class mixed_refusals : public ::testing::TestWithParam<mixed_case> {};

TEST_P(mixed_refusals, are_each_printed_with_the_worst_status) {
    const mixed_case& c = GetParam();
    scratch s;
    make_app(s / "app", 1000);
    fs::create_directories(s / "out");
    std::vector<std::string> extra;
    for (const std::string& option : c.extra) extra.push_back(in_scratch(option, s.dir));
    const std::vector<std::string> before = tree_of(s.dir);
    const run_result r = pack(pack_args(s / "app", s / c.output, extra));
    EXPECT_EQ(r.status, c.status);
    std::string expected;
    for (const std::string& error : c.errors) expected += "tovras-pack: error: " + in_scratch(error, s.dir) + "\n";
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(tree_of(s.dir), before) << "nothing is written";
}

const std::string see_help = " (see tovras-pack --help)";
const std::string main_excluded = "--exclude *.dll would leave out the main entry app.dll" + see_help;
const std::string icon_missing = "cannot read S/none.ico (No such file or directory)";

INSTANTIATE_TEST_SUITE_P(
    attempts, mixed_refusals,
    ::testing::Values(
        mixed_case{"usage_then_failure", {"--exclude", "*.dll", "--icon", "S/none.ico"}, "out/app.exe", 2,
                   {main_excluded, icon_missing}},
        mixed_case{"failure_then_usage", {"--exclude", "*.dll"}, "out", 2, {"S/out: is a folder", main_excluded}},
        mixed_case{"two_usages", {"--cache", "--exclude", "*.dll"}, "out/aux.exe", 2,
                   {"the cache name \"aux\" from --output S/out/aux.exe is not a plain Windows file name: give "
                    "--cache-name NAME" + see_help,
                    main_excluded}},
        mixed_case{"two_failures", {"--dll-path", "S/none", "--icon", "S/none.ico"}, "out/app.exe", 1,
                   {"cannot read S/none (No such file or directory)", icon_missing}}),
    label_name());

TEST(pack_refusals, a_double_dash_lets_a_folder_begin_with_a_dash) {
    scratch s;
    make_app(s / "-app", 10);
    const run_result dashed = pack({"--main", "app.dll", "--output", (s / "app.exe").string(), "--launcher",
                                    fixture("fixture_app.exe").string(), "--quiet", "--", (s / "-app").string()});
    EXPECT_EQ(dashed.status, 0) << dashed.err;
    EXPECT_TRUE(fs::exists(s / "app.exe"));
}

// Answers an archive resource made here without the writer: the signature,
// one frame of the records of `files` and, unless left off, the trailer.
std::vector<uint8_t> crafted_archive(const std::vector<payload_file>& files, bool end_marker, bool trailer) {
    // Built from the inside out: records, then one compressed frame around them, then signature
    // and trailer. The two flags allow archives that lack the end marker or the trailer, which the
    // list cases below use.
    const std::string resource = archive_resource(compress_frame(record_stream(files, end_marker)), trailer);
    return std::vector<uint8_t>(resource.begin(), resource.end());
}

// Two files, the second named outside ASCII.
const std::vector<payload_file> two_files = {{u"a.txt", "abc"}, {u"dir\\d\u00e9j\u00e0", ""}};

TEST(pack_refusals, list_reads_an_archive_made_without_the_writer) {
    scratch s;
    pack_with_archive_bytes(fixture("fixture_app.exe"), crafted_archive(two_files, true, true), s / "two.exe");
    const run_result listed = pack({"--list", (s / "two.exe").string()});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out.substr(0, listed.out.find("archive")),
              "             3  a.txt\n             0  dir\\d\xC3\xA9j\xC3\xA0\n"
              "template: windowed (subsystem 2, Windows GUI)\nmain: library a.txt (loaded, and its run_code called)\n"
              "seal: none (the content itself cannot be checked)\n"
              "2 files, 3 bytes; ");
}

// Packs the test app into S/good.exe and answers its bytes, with where the
// archive's signature lies in them.
std::vector<uint8_t> packed_good(const scratch& s, size_t& archive_at) {
    make_app(s / "app", 1000);
    // EXPECT and not ASSERT: GoogleTest's ASSERT macros return without a value and do not compile
    // in a function that answers one.
    EXPECT_EQ(pack(pack_args(s / "app", s / "good.exe", {"--quiet"})).status, 0);
    // The archive is the file's last resource data: found by its signature
    // and the frame header.
    const std::vector<uint8_t> good = read_bytes(s / "good.exe");
    std::vector<uint8_t> start(archive_signature, archive_signature + archive_signature_size);
    start.insert(start.end(), archive_frame_header, archive_frame_header + 4);  // the zstd magic number
    // search answers end() when nothing matches, which makes archive_at the file's size; the check
    // below then fails the test. Signature and magic number are matched together, because the
    // signature's text alone could also stand elsewhere in the file.
    archive_at = static_cast<size_t>(std::search(good.begin(), good.end(), start.begin(), start.end()) - good.begin());
    EXPECT_LT(archive_at, good.size());
    return good;
}

// Answers the packed test app with the byte `offset` bytes into its archive
// set to `value`.
fs::path good_with(const scratch& s, size_t offset, uint8_t value) {
    size_t at = 0;
    std::vector<uint8_t> bytes = packed_good(s, at);
    // The bounds check covers an archive that was not found: at is then the file's size, nothing
    // is written and the failure recorded in packed_good is what shows. Changing one byte in place
    // keeps the file's length and the offsets in its headers.
    if (at + offset < bytes.size()) bytes[at + offset] = value;
    write_bytes(s / "changed.exe", bytes);
    return s / "changed.exe";
}

// Answers the fixture template packed with an archive made here.
fs::path crafted(const scratch& s, const std::vector<payload_file>& files, bool end_marker, bool trailer) {
    pack_with_archive_bytes(fixture("fixture_app.exe"), crafted_archive(files, end_marker, trailer), s / "crafted.exe");
    return s / "crafted.exe";
}

// A file and the reason why it cannot be listed. file is a plain function pointer, which a lambda
// converts to as long as it captures nothing; it makes its file in the scratch folder of the
// running test or just names a path.
struct list_case {
    const char* label;
    fs::path (*file)(const scratch& s);
    std::string error;  // FILE stands for the file listed
};

void PrintTo(const list_case& c, std::ostream* os) { *os << c.label; }

class list_refusal : public ::testing::TestWithParam<list_case> {};

TEST_P(list_refusal, says_why_the_file_holds_no_readable_archive) {
    scratch s;
    const fs::path file = GetParam().file(s);
    const run_result r = pack({"--list", file.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tovras-pack: error: " + replace_all(GetParam().error, "FILE", file.string()) + "\n");
}

// The offsets count from the archive's first byte: 3 of signature, then 6 of frame header. So the
// changed magic number is reported at 3, the window descriptor, the header's sixth byte, at 3 + 6
// - 1 = 8, and the first block starts at 9. In the descriptor the upper five bits are an exponent
// over 2^10: 0x88 gives 2^27 and 0xF8 gives 2^41.
INSTANTIATE_TEST_SUITE_P(
    files, list_refusal,
    ::testing::Values(
        list_case{"template_without_archive", [](const scratch&) { return fixture("fixture_app.exe"); },
                  "FILE: holds no archive (no resource RT_RCDATA " + std::to_string(archive_resource_id) + ")"},
        list_case{"other_signature",
                  [](const scratch& s) { return good_with(s, archive_signature_size - 1, 'X'); },
                  std::string("FILE: fault at offset 0 of the archive: it does not start with the signature ") +
                      archive_signature},
        // The window descriptor: 2^41 bytes, above what the launcher takes.
        list_case{"window_too_large",
                  [](const scratch& s) { return good_with(s, archive_signature_size + archive_frame_header_size - 1, 0xF8); },
                  "FILE: fault at offset 8 of the archive: the frame header is 28 B5 2F FD 00 F8, not 28 B5 2F FD 00 88"},
        list_case{"other_magic_number", [](const scratch& s) { return good_with(s, archive_signature_size, 0x29); },
                  "FILE: fault at offset 3 of the archive: the frame header is 29 B5 2F FD 00 88, not 28 B5 2F FD 00 88"},
        // The frame's one block ends at 54: 9 bytes of headers, 3 of the
        // block's, 42 of raw records.
        list_case{"no_end_marker", [](const scratch& s) { return crafted(s, two_files, false, true); },
                  "FILE: fault at offset 54 of the archive: the frame ends without the end marker"},
        list_case{"no_end_marker_nor_trailer", [](const scratch& s) { return crafted(s, two_files, false, false); },
                  "FILE: fault at offset 54 of the archive: the frame ends without the end marker"},
        list_case{"name_too_long",
                  [](const scratch& s) {
                      return crafted(s, {{std::u16string(archive_name_max_units + 1, u'n'), "x"}}, true, true);
                  },
                  "FILE: fault at offset 9 of the archive: block 1: entry 1 has a name longer than " +
                      std::to_string(archive_name_max_units) + " units"},
        list_case{"text",
                  [](const scratch& s) {
                      write_text(s / "text.exe", "hello");
                      return s / "text.exe";
                  },
                  "FILE: not a PE file (no MZ signature)"},
        list_case{"missing", [](const scratch& s) { return s / "none.exe"; },
                  "cannot read FILE (No such file or directory)"}),
    label_name());

// Unmounts the folder at the end of the test.
struct mounted {
    // Empty while nothing is mounted, which makes the destructor do nothing when the test skips
    // early. MNT_DETACH takes the folder out of the tree at once, even if a file on it is still
    // open, where a plain unmount would fail as busy.
    fs::path where;
    ~mounted() {
        if (!where.empty()) umount2(where.c_str(), MNT_DETACH);
    }
};

TEST(pack_refusals, a_full_or_read_only_disk_leaves_the_old_output_alone) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    scratch s;
    make_app(s / "app", 1 << 20);
    fs::create_directories(s / "disk");
    // Declared after s and so destroyed before it: the disk is unmounted before the scratch folder
    // goes.
    mounted disk;
    if (mount("tmpfs", (s / "disk").c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    disk.where = s / "disk";
    write_text(s / "disk/app.exe", "previous");  // not a PE file: --force replaces it

    // --force gets the pack past the PE check to the write itself. Space runs out there, and the
    // old file can survive because the new bytes go to a temporary beside it.
    const run_result full = pack(pack_args(s / "app", s / "disk/app.exe", {"--level", "1", "--force"}));
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "tovras-pack: error: " + (s / "disk/app.exe").string() +
                            ": cannot be written (No space left on device)\n");
    EXPECT_EQ(list_dir(s / "disk"), std::vector<std::string>{"app.exe"}) << "the temporary file is gone";
    EXPECT_EQ(read_text(s / "disk/app.exe"), "previous");

    // A remount keeps the files, so "previous" is still there while the disk takes no more writes.
    // The first pack could create its temporary and ran out of space; now no file can even be
    // created.
    ASSERT_EQ(mount("tmpfs", (s / "disk").c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0)
        << std::strerror(errno);
    const run_result read_only = pack(pack_args(s / "app", s / "disk/app.exe", {"--level", "1", "--force"}));
    EXPECT_EQ(read_only.status, 1);
    EXPECT_EQ(read_only.err, "tovras-pack: error: " + (s / "disk/app.exe").string() +
                                 ": cannot be written (Read-only file system)\n");
    EXPECT_EQ(list_dir(s / "disk"), std::vector<std::string>{"app.exe"});
    EXPECT_EQ(read_text(s / "disk/app.exe"), "previous");
}

// One input that exists but may not be read. error comes after perms, which has a default, so a
// case written as a list of values has to give perms even where it is none.
struct unreadable_case {
    const char* label;
    const char* file;  // relative to the scratch folder
    std::vector<std::string> extra;          // options added to the pack; S/ stands for the scratch folder
    fs::perms perms = fs::perms::none;       // what the file is left with
    const char* error;                       // APP and S/ stand for those folders
};

void PrintTo(const unreadable_case& c, std::ostream* os) { *os << c.label; }

class unreadable_file : public ::testing::TestWithParam<unreadable_case> {};

// One wording for every input that cannot be read, and the earlier output
// (a PE file) left as it was.
TEST_P(unreadable_file, stops_the_pack_and_leaves_the_old_output_alone) {
    const unreadable_case& c = GetParam();
    scratch s;
    // Root reads any file: run the packer as nobody, from copies that nobody can reach.
    std::vector<std::string> prefix;
    if (geteuid() == 0) {
        if (*TOOL_SETPRIV == 0) GTEST_SKIP() << "as root, setpriv (util-linux) is needed to read as another user";
        // 65534 is the usual id of nobody. The supplementary groups are dropped as well, since
        // they would otherwise be root's, and -- ends setpriv's own options. Without root the
        // prefix stays empty and the modes hold for the user who runs the test.
        prefix = {TOOL_SETPRIV, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    // nobody must be able to pass through the scratch folder and to write in out. Otherwise the
    // pack would be denied there, and the case would see a message about another file.
    fs::permissions(s.dir, fs::perms::all);
    fs::copy_file(TOVRAS_PACK_EXE, s / "tovras-pack");
    fs::copy_file(fixture("fixture_app.exe"), s / "launcher.exe");
    fs::copy_file(fixture("fixture.ico"), s / "icon.ico");
    fs::create_directories(s / "out");
    fs::permissions(s / "out", fs::perms::all);
    const fs::path app = s / "app";
    make_app(app, 1000);
    fs::copy_file(fixture("fixture_app.exe"), s / "out/app.exe");
    // Writable for everyone, so that the old output is not refused as read-only and the case gets
    // to the file it is about. existing_output narrows this again in the next line.
    fs::permissions(s / "out/app.exe", fs::perms::all);
    // Last of the setup, since making the app and copying the files needs the access that is taken
    // away here. For existing_output the write bit for others counts when nobody runs the packer,
    // the owner's when the owner does.
    fs::permissions(s / c.file, c.perms);
    std::vector<std::string> argv = prefix;
    argv.push_back((s / "tovras-pack").string());
    std::vector<std::string> extra = c.extra;
    for (std::string& option : extra) option = replace_all(option, "S/", s.dir.string() + "/");
    const std::vector<std::string> args = pack_args(app, s / "out/app.exe", extra, s / "launcher.exe");
    argv.insert(argv.end(), args.begin(), args.end());
    const run_result r = run(argv);
    EXPECT_EQ(r.status, 1);
    const std::string expected = replace_all(replace_all(c.error, "APP", app.string()), "S/", s.dir.string() + "/");
    EXPECT_EQ(r.err, "tovras-pack: error: " + expected + "\n");
    EXPECT_EQ(list_dir(s / "out"), std::vector<std::string>{"app.exe"});
    // This has to come before the comparison below: without root, the test itself could not read
    // the output of existing_output. Adding the owner's bits leaves the others as the case set
    // them.
    fs::permissions(s / c.file, fs::perms::owner_all, fs::perm_options::add);  // readable and removable again
    EXPECT_EQ(read_bytes(s / "out/app.exe"), read_bytes(fixture("fixture_app.exe")));
}

INSTANTIATE_TEST_SUITE_P(
    files, unreadable_file,
    ::testing::Values(
        unreadable_case{"data_file", "app/data/config.txt", {}, fs::perms::none,
                        "cannot read APP/data/config.txt (Permission denied)"},
        unreadable_case{"folder_of_the_folder", "app/data", {}, fs::perms::none,
                        "cannot read APP/data (Permission denied)"},
        unreadable_case{"main_library", "app/app.dll", {}, fs::perms::none, "cannot read APP/app.dll (Permission denied)"},
        unreadable_case{"template", "launcher.exe", {}, fs::perms::none, "cannot read S/launcher.exe (Permission denied)"},
        unreadable_case{"icon", "icon.ico", {"--icon", "S/icon.ico"}, fs::perms::none,
                        "cannot read S/icon.ico (Permission denied)"},
        // Writable but not readable: whether it is a PE file cannot be told.
        unreadable_case{"existing_output", "out/app.exe", {}, fs::perms::owner_write | fs::perms::others_write,
                        "cannot read S/out/app.exe (Permission denied) to tell that it is a PE file; --force replaces it"}),
    label_name());

// Ends the pack, if it still runs, when the test ends early.
struct pack_guard {
    // pid is tested because kill with 0 would signal the whole process group and with -1 every
    // process the user may signal. SIGKILL cannot be caught, so the finish_program that follows is
    // not left waiting for a program that ignores it.
    started_program program;
    ~pack_guard() {
        if (program.pid > 0) {
            kill(program.pid, SIGKILL);
            finish_program(program);
        }
    }
};

TEST(pack_refusals, an_interrupted_pack_leaves_no_file) {
    scratch s;
    make_app(s / "app", 1000);
    // A sparse file of 1 TiB: the pack is still reading it when it is interrupted.
    write_text(s / "app/data/huge.bin", "");
    // The size is set without writing, so the file is one hole and takes almost no disk space.
    // uint64_t{1} is needed: an int has 32 bits here, too few to shift 1 by 40.
    fs::resize_file(s / "app/data/huge.bin", uint64_t{1} << 40);
    fs::create_directories(s / "out");
    std::vector<std::string> argv{TOVRAS_PACK_EXE};
    for (const std::string& a : pack_args(s / "app", s / "out/app.exe", {"--level", "1", "--threads", "1"}))
        argv.push_back(a);
    // The guard takes the program over as soon as it runs, so that a failed ASSERT below does not
    // leave a packer reading 1 TiB behind.
    pack_guard packing{start_program(argv)};
    ASSERT_GT(packing.program.pid, 0) << "tovras-pack did not start";
    // Interrupt once the temporary output exists and is being written.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The time limit ends the wait if no file appears; the assertion below then reports it.
    // Interrupting earlier would prove nothing, as there would be no temporary file to remove.
    // steady_clock is not moved by changes of the system time.
    while (list_dir(s / "out").empty() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(list_dir(s / "out").size(), 1u) << "the pack made no temporary file";
    EXPECT_NE(list_dir(s / "out")[0], "app.exe");
    kill(packing.program.pid, SIGINT);
    const run_result interrupted = finish_program(packing.program);
    // A program ended by a signal is reported as 128 plus its number, as a shell does: 130 for
    // SIGINT. The packer is expected to remove its temporary file and still end by the signal.
    EXPECT_EQ(interrupted.status, 128 + SIGINT) << "ended by the interrupt";
    EXPECT_EQ(list_dir(s / "out"), std::vector<std::string>{});
}

}  // namespace

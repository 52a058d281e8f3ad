// Every input tovras-pack refuses: its message, its status, and that no
// output file (nor a temporary one) is left; a failed pack leaves an older
// output as it was.
#include <signal.h>     // kill, SIGINT
#include <spawn.h>      // posix_spawn
#include <sys/mount.h>  // mount, umount2
#include <fcntl.h>      // O_WRONLY
#include <sys/wait.h>   // waitpid
#include <sys/stat.h>   // mkfifo
#include <unistd.h>     // geteuid

#include <algorithm>   // std::sort, std::search
#include <cerrno>      // errno
#include <chrono>      // std::chrono
#include <thread>      // std::this_thread::sleep_for
#include <cstring>     // std::strerror
#include <functional>  // std::function
#include <regex>       // std::regex

#include <gtest/gtest.h>
#include <zstd.h>  // ZSTD_compress: archives made without the writer

#include "packer/pe_image.h"
#include "pack_app.h"
#include "test_support.h"

extern char** environ;

using namespace tovras_test;

namespace {

struct refusal_case {
    const char* name;
    std::function<void(const fs::path& s, const fs::path& app, std::vector<std::string>& args)> prepare;
    std::string error;  // APP, S and FIXTURES stand for those folders
};

void set_option(std::vector<std::string>& args, const std::string& option, const std::string& value) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == option) {
            args[i + 1] = value;
            return;
        }
    args.insert(args.end() - 1, {option, value});
}

void set_dir(std::vector<std::string>& args, const fs::path& dir) { args.back() = dir.string(); }

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The fixture template with its headers moved so that the section table
// ends exactly where SizeOfHeaders ends: a valid image without room.
std::vector<uint8_t> template_without_room() {
    std::vector<uint8_t> b = read_bytes(fixture("fixture_app.exe"));
    const uint32_t pe = b[0x3C] | (b[0x3D] << 8);
    const uint32_t sections = b[pe + 6] | (b[pe + 7] << 8);
    const uint32_t optional = b[pe + 20] | (b[pe + 21] << 8);
    const uint32_t headers = b[pe + 24 + 60] | (b[pe + 24 + 61] << 8);
    const uint32_t length = 4 + 20 + optional + 40 * sections;
    const uint32_t moved = headers - length;
    std::vector<uint8_t> block(b.begin() + pe, b.begin() + pe + length);
    std::fill(b.begin() + pe, b.begin() + headers, 0);
    std::copy(block.begin(), block.end(), b.begin() + moved);
    b[0x3C] = static_cast<uint8_t>(moved);
    b[0x3D] = static_cast<uint8_t>(moved >> 8);
    return b;
}

// Every path below `dir`, links not followed: a refusal changes none.
std::vector<std::string> tree_of(const fs::path& dir) {
    std::vector<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(dir)) paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

uint64_t bytes_after_sections(const fs::path& image) {
    tovras::file_reader reader;
    tovras::pe_headers headers;
    EXPECT_EQ(tovras::open_file_reader(image, reader), "");
    EXPECT_EQ(tovras::read_pe_headers(reader, headers), "");
    return headers.file_size - tovras::raw_data_end(headers);
}

TEST(pack_refusals, each_bad_input_has_its_message_status_1_and_no_output) {
    const std::string long_component(250, 'x');
    std::string long_name;
    for (int i = 0; i < 5; ++i) long_name += long_component + "\\";
    long_name += "tail.txt";
    const refusal_case cases[] = {
        {"dir_missing", [](auto& s, auto&, auto& args) { set_dir(args, s / "nope"); }, "S/nope: no such folder"},
        {"dir_is_a_file", [](auto&, auto& app, auto& args) { set_dir(args, app / "data/config.txt"); },
         "APP/data/config.txt: not a folder"},
        {"main_missing", [](auto&, auto&, auto& args) { set_option(args, "--main", "nope.dll"); },
         "--main nope.dll: no such file in APP"},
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
        {"main_exe",
         [](auto&, auto& app, auto& args) {
             fs::copy_file(fixture("fixture_app.exe"), app / "tool.exe");
             set_option(args, "--main", "tool.exe");
         },
         "APP/tool.exe: not a DLL (an executable image)"},
        {"main_i386",
         [](auto&, auto& app, auto& args) {
             write_bytes(app / "x86.dll", patched(app / "app.dll", 4, 0x014C, 2));
             set_option(args, "--main", "x86.dll");
         },
         "APP/x86.dll: not an x86-64 image (machine 0x014c)"},
        {"main_without_run_code", [](auto&, auto&, auto& args) { set_option(args, "--main", "lib/helper.dll"); },
         "APP/lib/helper.dll: exports no function named run_code"},
        {"device_name", [](auto&, auto& app, auto&) { write_text(app / "data/CON", ""); },
         "APP/data/CON: the name \"CON\" is a reserved device name on Windows"},
        {"device_name_with_extension", [](auto&, auto& app, auto&) { write_text(app / "lib/Com7.log", ""); },
         "APP/lib/Com7.log: the name \"Com7.log\" is a reserved device name on Windows"},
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
         [&](auto&, auto& app, auto&) {
             fs::path path = app;
             for (int i = 0; i < 5; ++i) path /= long_component;
             write_text(path / "tail.txt", "");
         },
         "APP: invalid entry name \"" + long_name + "\": it is 1263 UTF-16 units long, more than 1023"},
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
         "S/none.exe: cannot be read (No such file or directory)"},
        {"template_not_pe",
         [](auto&, auto& app, auto& args) { set_option(args, "--launcher", (app / "data/config.txt").string()); },
         "APP/data/config.txt: not a PE file (no MZ signature)"},
        {"template_pe32",
         [](auto& s, auto&, auto& args) {
             write_bytes(s / "t.exe", patched(fixture("fixture_app.exe"), 24, 0x010B, 2));
             set_option(args, "--launcher", (s / "t.exe").string());
         },
         "S/t.exe: not a PE32+ image (optional header magic 0x010b, PE32+ has 0x020b)"},
        {"template_arm64",
         [](auto& s, auto&, auto& args) {
             write_bytes(s / "t.exe", patched(fixture("fixture_app.exe"), 4, 0xAA64, 2));
             set_option(args, "--launcher", (s / "t.exe").string());
         },
         "S/t.exe: not an x86-64 image (machine 0xaa64)"},
        {"template_dll",
         [](auto&, auto&, auto& args) { set_option(args, "--launcher", fixture("fixture_main.dll").string()); },
         "FIXTURES/fixture_main.dll: a DLL, not an executable"},
        {"template_not_executable",
         [](auto& s, auto&, auto& args) {
             write_bytes(s / "t.exe", patched(fixture("fixture_app.exe"), 22, 0x022C, 2));  // without 0x0002
             set_option(args, "--launcher", (s / "t.exe").string());
         },
         "S/t.exe: not marked as an executable image"},
        {"template_without_room",
         [](auto& s, auto&, auto& args) {
             write_bytes(s / "t.exe", template_without_room());
             set_option(args, "--launcher", (s / "t.exe").string());
         },
         "S/t.exe: no room for another section header (the headers end at 1024 bytes and the section table at "
         "1024)"},
        {"template_header_room_in_use",
         [](auto& s, auto&, auto& args) {
             // A byte where the next section header would go.
             write_bytes(s / "t.exe", patched(fixture("fixture_app.exe"), 24 + 240 + 11 * 40 + 4, 0xFF, 1));
             set_option(args, "--launcher", (s / "t.exe").string());
         },
         "S/t.exe: no room for another section header (the bytes after the section table are in use)"},
        {"template_with_appended_data",
         [](auto& s, auto&, auto& args) {
             std::vector<uint8_t> b = read_bytes(fixture("fixture_app.exe"));
             b.resize(b.size() + 100, 0xAB);
             write_bytes(s / "t.exe", b);
             set_option(args, "--launcher", (s / "t.exe").string());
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
             write_bytes(s / "t.exe", with_size);
             set_option(args, "--launcher", (s / "t.exe").string());
         },
         "S/t.exe: its Authenticode certificate table is not at the end of the file"},
        {"icon_missing", [](auto& s, auto&, auto& args) { set_option(args, "--icon", (s / "none.ico").string()); },
         "S/none.ico: No such file or directory"},
        {"icon_not_an_icon",
         [](auto& s, auto&, auto& args) {
             write_text(s / "bad.ico", "BM not an icon");
             set_option(args, "--icon", (s / "bad.ico").string());
         },
         "S/bad.ico: not an icon file (no icon header)"},
        {"output_is_a_folder", [](auto& s, auto&, auto& args) { set_option(args, "--output", (s / "out").string()); },
         "S/out: is a folder"},
        {"output_inside_the_folder",
         [](auto&, auto& app, auto& args) { set_option(args, "--output", (app / "data/app.exe").string()); },
         "APP/data/app.exe: lies inside APP, the folder being packed"},
        {"output_folder_missing",
         [](auto& s, auto&, auto& args) { set_option(args, "--output", (s / "none/app.exe").string()); },
         "S/none/app.exe: cannot be written (No such file or directory)"},
    };
    for (const refusal_case& c : cases) {
        scratch s;
        const fs::path app = s / "app";
        make_app(app, 1000);
        fs::create_directories(s / "out");
        std::vector<std::string> args = pack_args(app, s / "out/app.exe");
        c.prepare(s.dir, app, args);
        std::string expected = replace_all(c.error, "APP", app.string());
        expected = replace_all(expected, "FIXTURES", fixture("").parent_path().string());
        expected = replace_all(expected, "S/", s.dir.string() + "/");
        const std::vector<std::string> before = tree_of(s.dir);
        const run_result r = pack(args);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, "tovras-pack: error: " + expected + "\n") << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(tree_of(s.dir), before) << c.name << ": nothing is written";
    }
}

TEST(pack_refusals, usage_errors_have_status_2) {
    scratch s;
    make_app(s / "app", 10);
    const std::string out = (s / "app.exe").string(), app = (s / "app").string();
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{}, "missing the application folder DIR"},
        {{"--main", "app.dll", "--output", out}, "missing the application folder DIR"},
        {{"--output", out, app}, "missing --main NAME"},
        {{"--main", "app.dll", app}, "missing --output FILE"},
        {{"--frobnicate", app}, "unknown option --frobnicate"},
        {{"-x", app}, "unknown option -x"},
        {{app, "--main"}, "--main needs a value"},
        {{"--main", "a.dll", "--main=b.dll", app}, "--main given twice"},
        {{"--main", "app.dll", "--output", out, "--level", "0", app}, "--level takes a whole number from 1 to 22, not 0"},
        {{"--main", "app.dll", "--output", out, "--level=23", app}, "--level takes a whole number from 1 to 22, not 23"},
        {{"--main", "app.dll", "--output", out, "--level", "fast", app},
         "--level takes a whole number from 1 to 22, not fast"},
        {{"--main", "app.dll", "--output", out, "--threads", "0", app},
         "--threads takes a whole number from 1 to 256, not 0"},
        {{"--main", "app.dll", "--output", out, "--threads", "257", app},
         "--threads takes a whole number from 1 to 256, not 257"},
        {{"--main", "app.dll", "--output", out, "--threads", "-4", app},
         "--threads takes a whole number from 1 to 256, not -4"},
        {{"--main", "app.dll", "--output", out, app, "second"}, "more than one folder given (" + app + ", second)"},
        {{"--list", out, "--quiet"}, "--list takes no other options and no folder"},
        {{"--list", out, app}, "--list takes no other options and no folder"},
        {{"--list"}, "--list needs a value"},
    };
    for (const auto& c : cases) {
        const run_result r = pack(c.args);
        EXPECT_EQ(r.status, 2) << c.error;
        EXPECT_EQ(r.err, "tovras-pack: error: " + c.error + " (see tovras-pack --help)\n");
        EXPECT_FALSE(fs::exists(out)) << c.error;
    }
    // "--" lets a folder begin with a dash.
    fs::rename(s / "app", s / "-app");
    const run_result dashed = pack({"--main", "app.dll", "--output", out, "--launcher",
                                    fixture("fixture_app.exe").string(), "--quiet", "--", (s / "-app").string()});
    EXPECT_EQ(dashed.status, 0) << dashed.err;
}

TEST(pack_refusals, list_refuses_what_holds_no_readable_archive) {
    scratch s;
    const fs::path app = s / "app";
    make_app(app, 1000);
    ASSERT_EQ(pack(pack_args(app, s / "good.exe", {"--quiet"})).status, 0);
    // The archive is the file's last resource data: its first bytes follow
    // the RT_RCDATA signature, found here by searching for it.
    std::vector<uint8_t> good = read_bytes(s / "good.exe");
    const uint8_t magic[] = {'J', 'O', 'R', 0x28, 0xB5, 0x2F, 0xFD};
    const auto at = std::search(good.begin(), good.end(), std::begin(magic), std::end(magic)) - good.begin();
    ASSERT_LT(static_cast<size_t>(at), good.size());
    std::vector<uint8_t> signature = good, window = good, magic_number = good;
    signature[at + 2] = 'X';
    window[at + 8] = 0xF8;  // the window descriptor: 2^41 bytes, above what the launcher takes
    magic_number[at + 3] = 0x29;
    write_bytes(s / "signature.exe", signature);
    write_bytes(s / "window.exe", window);
    write_bytes(s / "magic_number.exe", magic_number);
    write_text(s / "text.exe", "hello");

    // Archives made here without the writer: "JOR", a frame of `records`, the trailer.
    auto crafted = [&](const std::string& file, const std::vector<uint8_t>& records, bool trailer) {
        std::vector<uint8_t> archive = {'J', 'O', 'R'};
        std::vector<uint8_t> frame(ZSTD_compressBound(records.size()));
        frame.resize(ZSTD_compress(frame.data(), frame.size(), records.data(), records.size(), 3));
        archive.insert(archive.end(), frame.begin(), frame.end());
        if (trailer) {
            archive.resize(archive.size() + 7, 0);
            const uint64_t offset = archive.size();
            for (int i = 0; i < 8; ++i) archive.push_back(static_cast<uint8_t>(offset >> (8 * i)));
        }
        pack_with_archive_bytes(fixture("fixture_app.exe"), archive, s / file);
    };
    auto record = [](std::vector<uint8_t>& b, const std::u16string& name, const std::string& content) {
        for (char16_t c : name) b.insert(b.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)});
        b.insert(b.end(), {0, 0});
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(content.size() >> (8 * i)));
        b.insert(b.end(), content.begin(), content.end());
    };
    std::vector<uint8_t> two;
    record(two, u"a.txt", "abc");
    record(two, u"dir\\d\u00e9j\u00e0", "");
    std::vector<uint8_t> unterminated = two;
    two.insert(two.end(), {0, 0});
    std::vector<uint8_t> long_name;
    record(long_name, std::u16string(1024, u'n'), "x");
    long_name.insert(long_name.end(), {0, 0});
    crafted("two.exe", two, true);
    crafted("unterminated.exe", unterminated, true);
    crafted("untrailed.exe", unterminated, false);
    crafted("long_name.exe", long_name, true);
    const run_result listed = pack({"--list", (s / "two.exe").string()});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out.substr(0, listed.out.find("archive")),
              "             3  a.txt\n             0  dir\\d\xC3\xA9j\xC3\xA0\n2 files, 3 bytes; ");

    const struct {
        fs::path file;
        std::string error;  // a regular expression
    } cases[] = {
        {fixture("fixture_app.exe"), "holds no archive \\(no resource RT_RCDATA 27\\)"},
        {s / "signature.exe", "the archive does not start with the signature JOR"},
        {s / "window.exe", "the archive is damaged \\(Frame requires too much memory for decoding\\)"},
        {s / "magic_number.exe", "the archive is damaged \\(Unknown frame descriptor\\)"},
        {s / "unterminated.exe", "the archive is damaged \\(Unknown frame descriptor\\)"},
        {s / "untrailed.exe", "the archive is damaged \\(it ends before its end marker\\)"},
        {s / "long_name.exe", "entry 1 has a name longer than 1023 units"},
        {s / "text.exe", "not a PE file \\(no MZ signature\\)"},
        {s / "none.exe", "cannot be read \\(No such file or directory\\)"},
    };
    for (const auto& c : cases) {
        const run_result r = pack({"--list", c.file.string()});
        EXPECT_EQ(r.status, 1) << c.file;
        const std::string path = std::regex_replace(c.file.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
        EXPECT_TRUE(std::regex_match(r.err, std::regex("tovras-pack: error: " + path + ": " + c.error + "\n")))
            << r.err;
    }
}

// Unmounts the folder at the end of the test.
struct mounted {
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
    mounted disk;
    if (mount("tmpfs", (s / "disk").c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    disk.where = s / "disk";
    write_text(s / "disk/app.exe", "previous");

    const run_result full = pack(pack_args(s / "app", s / "disk/app.exe", {"--level", "1"}));
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "tovras-pack: error: " + (s / "disk/app.exe").string() +
                            ": cannot be written (No space left on device)\n");
    EXPECT_EQ(list_dir(s / "disk"), std::vector<std::string>{"app.exe"}) << "the temporary file is gone";
    EXPECT_EQ(read_text(s / "disk/app.exe"), "previous");

    ASSERT_EQ(mount("tmpfs", (s / "disk").c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0)
        << std::strerror(errno);
    const run_result read_only = pack(pack_args(s / "app", s / "disk/app.exe", {"--level", "1"}));
    EXPECT_EQ(read_only.status, 1);
    EXPECT_EQ(read_only.err, "tovras-pack: error: " + (s / "disk/app.exe").string() +
                                 ": cannot be written (Read-only file system)\n");
    EXPECT_EQ(list_dir(s / "disk"), std::vector<std::string>{"app.exe"});
    EXPECT_EQ(read_text(s / "disk/app.exe"), "previous");
}

TEST(pack_refusals, an_unreadable_file_stops_the_pack_and_leaves_the_old_output_alone) {
    scratch s;
    // Root reads any file: run the packer as nobody, from copies that nobody can reach.
    std::vector<std::string> prefix;
    if (geteuid() == 0) {
        if (*TOOL_SETPRIV == 0) GTEST_SKIP() << "as root, setpriv (util-linux) is needed to read as another user";
        prefix = {TOOL_SETPRIV, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    fs::permissions(s.dir, fs::perms::all);
    fs::copy_file(TOVRAS_PACK_EXE, s / "tovras-pack");
    fs::copy_file(fixture("fixture_app.exe"), s / "launcher.exe");
    fs::create_directories(s / "out");
    fs::permissions(s / "out", fs::perms::all);
    const struct {
        const char* file;
        const char* error;
    } cases[] = {
        {"data/config.txt", "cannot read \"APP/data/config.txt\": Permission denied"},
        {"app.dll", "APP/app.dll: cannot be read (Permission denied)"},
    };
    for (const auto& c : cases) {
        const fs::path app = s / "app";
        fs::remove_all(app);
        make_app(app, 1000);
        fs::permissions(app / c.file, fs::perms::none);
        write_text(s / "out/app.exe", "previous");
        fs::permissions(s / "out/app.exe", fs::perms::all);
        std::vector<std::string> argv = prefix;
        argv.push_back((s / "tovras-pack").string());
        const std::vector<std::string> args = pack_args(app, s / "out/app.exe", {}, s / "launcher.exe");
        argv.insert(argv.end(), args.begin(), args.end());
        const run_result r = run(argv);
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_EQ(r.err, "tovras-pack: error: " + replace_all(c.error, "APP", app.string()) + "\n");
        EXPECT_EQ(list_dir(s / "out"), std::vector<std::string>{"app.exe"});
        EXPECT_EQ(read_text(s / "out/app.exe"), "previous");
    }
}

TEST(pack_refusals, an_interrupted_pack_leaves_no_file) {
    scratch s;
    make_app(s / "app", 16 << 20);
    fs::create_directories(s / "out");
    std::vector<std::string> argv{TOVRAS_PACK_EXE};
    for (const std::string& a : pack_args(s / "app", s / "out/app.exe", {"--level", "19", "--threads", "1"}))
        argv.push_back(a);
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Interrupt once the temporary output exists and is being written.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (list_dir(s / "out").empty() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(list_dir(s / "out").size(), 1u) << "the pack made no temporary file";
    EXPECT_NE(list_dir(s / "out")[0], "app.exe");
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "ended by the interrupt";
    EXPECT_EQ(list_dir(s / "out"), std::vector<std::string>{});
}

}  // namespace

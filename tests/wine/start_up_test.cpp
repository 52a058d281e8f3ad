// What a normal start costs in DLLs, and the shell's answers that the
// launcher now gives itself: the command line split by CommandLineToArgvW's
// rules and the profile folder of SHGetFolderPathW(CSIDL_PROFILE), each set
// beside the real function under Wine.
#include <gtest/gtest.h>

#include <algorithm>  // std::find
#include <regex>
#include <sstream>

#include "tests/support/files.h"
#include "tests/support/host_program.h"
#include "tests/wine/app_support.h"
#include "tests/wine/wine_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tovras_test;

// ------------------------------------------------------ the shell's answers

// UTF-16LE, each line ended by a zero unit, as the agreement program reads them.
std::string as_lines_file(const std::vector<std::u16string>& lines) {
    std::string bytes;
    for (const std::u16string& line : lines) {
        for (char16_t unit : line) bytes += static_cast<char>(unit & 0xFF), bytes += static_cast<char>(unit >> 8);
        bytes += std::string(2, '\0');
    }
    return bytes;
}

TEST(shell_agreement, the_launchers_split_is_command_line_to_argv_ws_on_every_line) {
    const std::vector<std::u16string> lines = {
        u"app",
        u"app a b",
        u"app  a\t\tb  ",
        u"",
        u" app x",
        u"\tapp x",
        // Argument 0: quotes group, a backslash escapes nothing, text after the closing quote.
        u"\"C:\\My Apps\\app.exe\" x",
        u"\"C:\\dir\\\"x y",
        u"\"C:\\dir\\\\\" x",
        u"\"a b\"c d",
        u"\"\" x",
        u"\"unterminated program",
        u"a\"b c\" d",
        u"C:\\dir\\app.exe\\ x",
        // The others: "" inside and outside quotes, backslashes before quotes and elsewhere.
        u"app \"\"",
        u"app \"\" \"\" x",
        u"app \"a\"\"b c\" d",
        u"app \"a\"\"\"b\"",
        u"app \"a\"\"\"\"b\"",
        u"app a\"\"b c",
        u"app \"\"\"\"",
        u"app \"\"\"a\"\"\"",
        u"app a\"b c\"d",
        u"app a\\\\\\\"b",
        u"app a\\\\\"b c\"",
        u"app a\\\\\\\\\"b c\" d",
        u"app \"a\\\\\" b",
        u"app \"a\\\" b\"",
        u"app a\\b\\\\ \\",
        u"app \\\\\\",
        u"app \"a b",
        u"app \"a b\\",
        u"app \"a b\\\"",
        u"app a\"",
        // Units that separate for some splitters and not for this one.
        u"app a\nb c\rd e\vf",
        u"app a\u3000b\u00a0c",
        u"app \"tab\there\" last",
        u"app \xe9t\xe9 \U0001F600 \"\xdc ber\"",
    };
    const fs::path dir = wine::test_dir();
    const fs::path file = dir / "lines.bin";
    write_file(file, as_lines_file(lines));
    const wine::result ran =
        wine::run(wine::fixture("tovras-test-shell-agreement.exe"), {"split", wine::windows_path(file)});
    EXPECT_EQ(ran.wine_status, 0) << ran.out << ran.err;
    EXPECT_EQ(ran.out, "agree: " + std::to_string(lines.size()) + " command lines\n");
}

// The profile and local application-data folders, which the launcher reads
// from the registry: the same as the shell's, and neither moved by the
// variable that anyone may set.
TEST(shell_agreement, the_launchers_known_folders_are_sh_get_folder_paths) {
    for (const auto& [mode, variable] : {std::pair<std::string, std::string>{"profile", "USERPROFILE"},
                                         std::pair<std::string, std::string>{"local-app-data", "LOCALAPPDATA"}}) {
        const wine::result plain = wine::run(wine::fixture("tovras-test-shell-agreement.exe"), {mode});
        EXPECT_EQ(plain.wine_status, 0) << mode << plain.out << plain.err;
        EXPECT_EQ(plain.out.rfind("agree: C:\\", 0), 0u) << plain.out;
        wine::options how;
        how.env[variable] = "C:\\elsewhere";
        how.env["USERPROFILE"] = "C:\\elsewhere";
        const wine::result moved = wine::run_harnessed(wine::fixture("tovras-test-shell-agreement.exe"), {mode}, how);
        ASSERT_TRUE(moved.status.has_value()) << moved.err;
        EXPECT_EQ(*moved.status, 0u) << mode << moved.out;
        EXPECT_EQ(moved.out, plain.out);
    }
}

// A command line that CommandLineToArgvW and the C runtime split apart (""
// inside quotes ends them for the one, not for the other; argument 0 ends at
// its closing quote): the child gets the system's split, re-quoted, as it did
// through shell32.
TEST(shell_agreement, the_child_gets_the_arguments_of_the_systems_split) {
    const fs::path dir = wine::test_dir();
    const fs::path app = wine::make_app(dir, wine::fixture("tovras-test-app.dll"), {});
    fs::create_directories(dir / "tmp");
    wine::options how;
    how.env["TMP"] = wine::windows_path(dir / "tmp");
    how.env["TEST_APP"] = "report";
    how.app = wine::windows_path(app);
    how.cmdline = "\"any name\"x \"a\"\"b c\" d\\\"e \"\" \"f\\\\\" \\\\g";
    const wine::result ran = wine::run_harnessed(app, {}, how);
    ASSERT_TRUE(ran.status.has_value()) << ran.err;
    EXPECT_EQ(*ran.status, 0u) << ran.err;
    const wine::app_report report = wine::parse_report(ran.out);
    const std::vector<std::string> expected = {wine::windows_path(app), "x", "a\"b", "c d\"e \"", "f\\", "\\\\g"};
    EXPECT_EQ(report.argv, expected) << ran.out;
}

// ------------------------------------------------------------ loaded DLLs

// One DLL load of WINEDEBUG=+pid,+loaddll: Wine's process id and the full
// path in lower case, in the order the lines reached the standard error.
struct dll_load {
    std::string pid;
    std::string path;
};

std::vector<dll_load> read_trace(const std::string& err) {
    static const std::regex loaded(R"re(^([0-9a-f]+):[0-9a-f]+:trace:loaddll:\S+ Loaded L"(.*)" at )re");
    std::vector<dll_load> loads;
    std::istringstream lines(err);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch found;
        if (!std::regex_search(line, found, loaded)) continue;
        std::string path = found[2];
        for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        loads.push_back({found[1], path});
    }
    return loads;
}

std::string file_name(const std::string& path) { return path.substr(path.rfind('\\') + 1); }

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
    return text;
}

class loaded_dlls : public ::testing::TestWithParam<const char*> {};

// The shell and the window system cost tens of milliseconds of every start
// (user32's start-up above all); a normal run needs neither.
TEST_P(loaded_dlls, a_normal_run_loads_no_shell_window_or_com_library_before_run_code) {
    const std::string option = GetParam();
    const fs::path dir = wine::test_dir();
    fs::create_directories(dir / "app");
    fs::copy_file(wine::fixture("tovras-test-app.dll"), dir / "app" / "main.dll");
    const fs::path launcher = dir / "traced.exe";
    int status = 0;
    const std::string packed = command_output(shell_quoted(TOVRAS_PACK) + " --quiet --level 3 " + option +
                                                  " --main main.dll --output " + shell_quoted(launcher.string()) +
                                                  " " + shell_quoted((dir / "app").string()),
                                              &status);
    ASSERT_EQ(status, 0) << packed;
    fs::create_directories(dir / "tmp");
    wine::options how;
    how.env["TMP"] = wine::windows_path(dir / "tmp");
    how.env["TEST_APP"] = "report";
    how.wine_debug = "-all,+pid,+loaddll";
    const wine::result ran = wine::run_harnessed(launcher, {"x"}, how);
    ASSERT_TRUE(ran.status.has_value()) << ran.err;
    ASSERT_EQ(*ran.status, 0u) << ran.err;
    EXPECT_EQ(wine::parse_report(ran.out).argv.size(), 2u) << ran.out;

    // The first process that maps the launcher is the first instance, the
    // second its child; the first instance's loads up to the child's first
    // line came before the child started.
    const std::vector<dll_load> loads = read_trace(ran.err);
    std::vector<std::string> seen, instances;
    for (const dll_load& load : loads) {
        if (std::find(seen.begin(), seen.end(), load.pid) != seen.end()) continue;
        seen.push_back(load.pid);
        if (file_name(load.path) == "traced.exe") instances.push_back(load.pid);
    }
    ASSERT_EQ(instances.size(), 2u) << ran.err;
    std::vector<std::string> first_before_child, child_before_main, first_whole_run;
    bool child_started = false, main_loaded = false;
    for (const dll_load& load : loads) {
        child_started = child_started || load.pid == instances[1];
        if (load.pid == instances[0]) first_whole_run.push_back(file_name(load.path));
        if (load.pid == instances[0] && !child_started) first_before_child.push_back(file_name(load.path));
        if (load.pid != instances[1] || main_loaded) continue;
        main_loaded = load.path.find("\\onefile_") != std::string::npos;
        if (!main_loaded) child_before_main.push_back(file_name(load.path));
    }
    ASSERT_TRUE(main_loaded) << "the child never loaded its main library: " << ran.err;
    ASSERT_FALSE(first_before_child.empty()) << ran.err;
    EXPECT_EQ(first_before_child.front(), "traced.exe");
    for (const char* forbidden : {"shell32.dll", "user32.dll", "ole32.dll"}) {
        for (const std::string& name : first_before_child)
            EXPECT_NE(name, forbidden) << "first instance: " << joined(first_before_child);
        for (const std::string& name : child_before_main)
            EXPECT_NE(name, forbidden) << "child: " << joined(child_before_main);
    }
    // Windows sends log-off and shut-down to a console process only while it
    // has loaded neither user32 nor gdi32: the console template's first
    // instance never loads them, the windowed one only for its session
    // window, once the child runs.
    if (option == "--console")
        for (const char* forbidden : {"user32.dll", "gdi32.dll"})
            for (const std::string& name : first_whole_run)
                EXPECT_NE(name, forbidden) << "console first instance: " << joined(first_whole_run);
}

INSTANTIATE_TEST_SUITE_P(templates, loaded_dlls, ::testing::Values("--windowed", "--console"),
                         [](const auto& info) { return std::string(info.param + 2); });

}  // namespace

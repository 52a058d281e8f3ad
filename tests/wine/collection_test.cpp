// DLLs that the application folder lacks, collected by tovras-pack from a
// --dll-path folder and from the runtime folders of the compiler that built
// the application, and the packed application run under Wine with them.
// The Windows build asks a stand-in for the compiler
// (tests/fixtures/fake_compiler.cpp): no Windows compiler runs here.
#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/host_program.h"
#include "tests/support/label_name.h"
#include "tests/wine/app_support.h"
#include "tests/wine/wine_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tovras_test;

wine::result run_packed(const fs::path& exe, const std::vector<std::string>& arguments) {
    const fs::path temp = exe.parent_path() / ("tmp-" + exe.stem().string());
    fs::create_directories(temp);
    wine::options how;
    how.env = {{"TMP", wine::windows_path(temp)}};
    return wine::run_harnessed(exe, arguments, how);
}

// The summary's line of the template that a library without --console takes.
const std::string default_template =
    "tovras-pack: template: windowed, the default for a main library; --console packs into the console one";

// The application folder holds main.dll alone, so both other libraries have to come from
// --dll-path. The expected messages name mid before lib. The host's packer and the Windows one
// pack the same folder, and both results are then run.
TEST(collection, a_dll_and_the_one_it_needs_from_a_dll_path_by_both_builds_of_the_packer) {
    const fs::path dir = wine::test_dir();
    fs::create_directories(dir / "app");
    fs::create_directories(dir / "libs");
    fs::copy_file(wine::fixture("tovras-test-dep-top.dll"), dir / "app/main.dll");
    for (const char* dll : {"tovras-test-dep-mid.dll", "tovras-test-dep-lib.dll"})
        fs::copy_file(wine::fixture(dll), dir / "libs" / dll);

    const run_result host = run({TOVRAS_PACK, "--strict", "--level", "3", "--dll-path", (dir / "libs").string(),
                                 "--main", "main.dll", "--output", (dir / "host.exe").string(), (dir / "app").string()});
    ASSERT_EQ(host.status, 0) << host.err;
    // Compares the messages from their start up to the first mention of the output path, so an
    // extra line before it fails the test while the text after the path is left open. If the path
    // is missing, find gives npos and the whole text is compared.
    EXPECT_EQ(host.err.substr(0, host.err.find((dir / "host.exe").string())),
              "tovras-pack: collected tovras-test-dep-mid.dll from " + (dir / "libs").string() +
                  "\ntovras-pack: collected tovras-test-dep-lib.dll from " + (dir / "libs").string() + "\n" +
                  default_template + "\ntovras-pack: ");

    const std::string libs = wine::windows_path(dir / "libs");
    const wine::result windows = wine::run(wine::windows_dir() / "tovras-pack.exe",
                                           {"--strict", "--level", "3", "--dll-path", libs, "--main", "main.dll",
                                            "--output", wine::windows_path(dir / "windows.exe"),
                                            wine::windows_path(dir / "app")});
    ASSERT_EQ(windows.wine_status, 0) << windows.out << windows.err;
    // Standard output goes first in the joined text, so anything the packer prints there ahead of
    // the messages breaks the comparison from the start below.
    const std::string said = windows.out + windows.err;
    // The same text as from the host build, except that lines end in \r\n and the folder appears
    // in its Windows spelling.
    EXPECT_EQ(said.substr(0, said.find(wine::windows_path(dir / "windows.exe"))),
              "tovras-pack: collected tovras-test-dep-mid.dll from " + libs +
                  "\r\ntovras-pack: collected tovras-test-dep-lib.dll from " + libs + "\r\n" + default_template +
                  "\r\ntovras-pack: ");

    for (const char* exe : {"host.exe", "windows.exe"}) {
        const wine::result r = run_packed(dir / exe, {});
        EXPECT_EQ(r.status, 43u) << exe << ": " << r.out << r.err;
        EXPECT_EQ(r.out, "mid=43\n") << exe;
    }
}

// Packs the same folder twice: first without --toolchain, to show that the library is missing and
// that the run fails for it, then with --toolchain, to show that the collected runtime makes the
// difference.
TEST(collection, the_toolchains_runtime_for_a_libstdcxx_application_from_a_folder_of_its_main_library_alone) {
    const fs::path dir = wine::test_dir();
    fs::create_directories(dir / "app");
    fs::copy_file(wine::fixture("tovras-test-iostream.dll"), dir / "app/main.dll");

    // Without the runtime the run fails: the fixture needs it.
    const run_result bare = run({TOVRAS_PACK, "--level", "3", "--main", "main.dll", "--output",
                                 (dir / "bare.exe").string(), (dir / "app").string()});
    // Without --strict the missing runtime is a warning and the packer still ends with 0, which is
    // what leaves a bare.exe to run.
    ASSERT_EQ(bare.status, 0) << bare.err;
    EXPECT_NE(bare.err.find("tovras-pack: warning: libstdc++-6.dll, imported by main.dll, is neither beside main.dll "
                            "nor a Windows system library: it comes with the mingw-w64 toolchain and must be shipped"),
              std::string::npos)
        << bare.err;
    const wine::result failed = run_packed(dir / "bare.exe", {});
    EXPECT_EQ(failed.status, 2u) << failed.out << failed.err;

    const run_result packed = run({TOVRAS_PACK, "--strict", "--level", "3", "--toolchain", TOVRAS_MINGW_CXX,
                                   "--main", "main.dll", "--output", (dir / "app.exe").string(),
                                   (dir / "app").string()});
    ASSERT_EQ(packed.status, 0) << packed.err;
    // Checks no more than the root of the folder, because where the runtime lies depends on how
    // the host's toolchain is installed.
    EXPECT_NE(packed.err.find("tovras-pack: collected libstdc++-6.dll from /"), std::string::npos) << packed.err;
    const run_result listed = run({TOVRAS_PACK, "--list", (dir / "app.exe").string()});
    // The two leading spaces and the line break tie the match to the end of a listed line, so a
    // longer name that merely starts with this one does not pass.
    EXPECT_NE(listed.out.find("  libstdc++-6.dll\n"), std::string::npos) << listed.out;
    const wine::result r = run_packed(dir / "app.exe", {"a", "b"});
    EXPECT_EQ(r.status, 43u) << r.out << r.err;
    // Two arguments are passed and three are reported, one more than the command line above shows.
    EXPECT_EQ(r.out, "iostream: caught, 3 arguments\r\n");
}

// The folders of a stand-in compiler: its own in a folder whose name has a
// space, a runtime folder (-print-file-name) holding the real libstdc++ and
// libgcc of the host's mingw-w64, and a library folder (-print-search-dirs)
// holding its libwinpthread, named as g++ names them, with '/' and a
// closing one; the environment that makes it answer so.
struct stand_in_compiler {
    // The compiler's folder is kept as a host path, while runtime and libraries are Windows paths
    // with backslashes and no closing separator, the form in which the packer's messages are
    // expected to show them.
    fs::path tools;
    std::string runtime, libraries;
    std::map<std::string, std::string> env;
};

// Needs a folder in which it has not run before: copy_file throws when the target exists. A
// missing DLL is reported with EXPECT because ASSERT cannot be used in a function that returns a
// value; the copy that follows then throws and ends the test.
stand_in_compiler make_stand_in_compiler(const fs::path& dir) {
    stand_in_compiler c;
    c.tools = dir / "my tools";
    fs::create_directories(c.tools);
    fs::copy_file(wine::fixture("tovras-test-compiler.exe"), c.tools / "g++.exe");
    fs::create_directories(dir / "gcc runtime");
    fs::create_directories(dir / "sysroot/lib");
    for (const char* dll : {"libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"}) {
        const run_result found = run({TOVRAS_MINGW_CXX, std::string("-print-file-name=") + dll});
        // g++ prints the full path of a file it finds and the bare name of one it does not, so the
        // check below catches a toolchain without this DLL. The path is cut at the line break that
        // ends the answer.
        const fs::path file = found.out.substr(0, found.out.find('\n'));
        EXPECT_TRUE(fs::is_regular_file(file)) << dll << ": " << found.out;
        // Splits the DLLs over two folders, libwinpthread-1.dll into sysroot/lib and the other two
        // into "gcc runtime", so that a packer asking just one of the compiler's two questions
        // cannot find all three.
        fs::copy_file(file, (std::string(dll) == "libwinpthread-1.dll" ? dir / "sysroot/lib" : dir / "gcc runtime") / dll);
    }
    // Takes its argument by value, so runtime and libraries keep their backslashes and only the
    // copies for the environment change: a\b becomes a/b.
    auto forward = [](std::string path) {
        for (char& ch : path)
            if (ch == '\\') ch = '/';
        return path;
    };
    c.runtime = wine::windows_path(dir / "gcc runtime");
    c.libraries = wine::windows_path(dir / "sysroot/lib");
    // The library list has two entries parted by a semicolon. The second, "none", is never
    // created, so the packer has to pass over a folder that does not exist.
    c.env = {{"TOVRAS_TEST_CC_RUNTIME", forward(c.runtime)},
             {"TOVRAS_TEST_CC_LIBRARIES", forward(c.libraries) + "/;" + forward(wine::windows_path(dir / "none"))}};
    return c;
}

struct named_compiler_case {
    const char* label;
    std::string compiler;  // TOOLS stands for the stand-in's folder
    std::string path;      // PATH, TOOLS standing for that folder; "" leaves it as it is
};

// Makes GoogleTest show the label when it prints the parameter; without it a struct like this is
// printed as raw bytes.
void PrintTo(const named_compiler_case& c, std::ostream* os) { *os << c.label; }

class windows_toolchain : public ::testing::TestWithParam<named_compiler_case> {};

// A bare name is looked for on PATH alone, as the host looks for it: a
// program of that name in the current folder is not taken.
TEST_P(windows_toolchain, collects_from_the_folders_that_the_compiler_names_and_the_app_runs) {
    const named_compiler_case& c = GetParam();
    const fs::path dir = wine::test_dir();
    const stand_in_compiler compiler = make_stand_in_compiler(dir);
    fs::create_directories(dir / "app");
    fs::copy_file(wine::fixture("tovras-test-iostream.dll"), dir / "app/main.dll");
    fs::create_directories(dir / "here");
    fs::copy_file(wine::fixture("tovras-test-plain.exe"), dir / "here/g++.exe");  // answers nothing

    const std::string tools = wine::windows_path(compiler.tools);
    // Replaces every TOOLS, searching again from the start after each replacement. The loop ends
    // because the folder put in does not itself contain TOOLS in capitals; a test folder with that
    // word in its path would keep it going forever.
    auto expand = [&](std::string text) {
        for (size_t at = text.find("TOOLS"); at != std::string::npos; at = text.find("TOOLS"))
            text.replace(at, 5, tools);
        return text;
    };
    const std::string named = expand(c.compiler);
    wine::options how;
    how.env = compiler.env;
    if (!c.path.empty()) how.env["PATH"] = expand(c.path);
    how.cwd = wine::windows_path(dir / "here");
    const wine::result packed = wine::run_harnessed(
        wine::windows_dir() / "tovras-pack.exe",
        {"--strict", "--level", "3", "--toolchain", named, "--main", "main.dll", "--output",
         wine::windows_path(dir / "app.exe"), wine::windows_path(dir / "app")},
        how);
    ASSERT_EQ(packed.status, 0u) << packed.out << packed.err;
    const std::string said = packed.out + packed.err;
    EXPECT_EQ(said.substr(0, said.find(wine::windows_path(dir / "app.exe"))),
              "tovras-pack: collected libgcc_s_seh-1.dll from " + compiler.runtime +
                  "\r\ntovras-pack: collected libstdc++-6.dll from " + compiler.runtime +
                  "\r\ntovras-pack: collected libwinpthread-1.dll from " + compiler.libraries + "\r\n" +
                  default_template + "\r\ntovras-pack: ");
    const wine::result r = run_packed(dir / "app.exe", {"a", "b"});
    EXPECT_EQ(r.status, 43u) << r.out << r.err;
    EXPECT_EQ(r.out, "iostream: caught, 3 arguments\r\n");
}

// The first three cases vary how a path is written: with .exe, without it, and with '/'. The last
// two look up a bare g++: once in the final entry of PATH, once in a quoted entry that follows an
// empty one.
INSTANTIATE_TEST_SUITE_P(
    compilers, windows_toolchain,
    ::testing::Values(named_compiler_case{"a_path_with_a_space_and_exe", "TOOLS\\g++.exe", ""},
                      named_compiler_case{"a_path_without_exe", "TOOLS\\g++", ""},
                      named_compiler_case{"a_path_with_forward_slashes", "TOOLS/g++", ""},
                      named_compiler_case{"a_name_found_on_path", "g++", "C:\\windows\\system32;C:\\windows;TOOLS"},
                      named_compiler_case{"a_name_found_in_a_quoted_folder_of_path", "g++",
                                          "C:\\windows\\system32;;\"TOOLS\";C:\\windows"}),
    label_name());

struct toolchain_refusal_case {
    const char* label;
    std::string compiler;                      // TOOLS stands for the stand-in's folder
    std::map<std::string, std::string> env;    // besides PATH, which holds TOOLS; DIR stands for the test's folder
    std::string error;                         // after "--toolchain COMPILER: ", as the host build says it
};

void PrintTo(const toolchain_refusal_case& c, std::ostream* os) { *os << c.label; }

class windows_toolchain_refusal : public ::testing::TestWithParam<toolchain_refusal_case> {};

// The texts are the host build's (tests/packer/pack_refusals_test.cpp);
// nothing is written.
TEST_P(windows_toolchain_refusal, gives_the_hosts_message_and_no_output) {
    const toolchain_refusal_case& c = GetParam();
    const fs::path dir = wine::test_dir();
    const fs::path tools = dir / "my tools";
    fs::create_directories(tools);
    fs::copy_file(wine::fixture("tovras-test-compiler.exe"), tools / "g++.exe");
    fs::create_directories(dir / "app");
    fs::copy_file(wine::fixture("tovras-test-app.dll"), dir / "app/main.dll");

    // Replaces TOOLS first and DIR second, so "DIR\none" becomes the folder none inside the test's
    // own. Neither path may contain its own key, or the inner loop would not end, and a DIR inside
    // the path of the tools would be replaced as well.
    auto expand = [&](std::string text) {
        const std::pair<std::string, fs::path> keys[] = {{"TOOLS", tools}, {"DIR", dir}};
        for (const auto& [key, path] : keys)
            for (size_t at = text.find(key); at != std::string::npos; at = text.find(key))
                text.replace(at, key.size(), wine::windows_path(path));
        return text;
    };
    wine::options how;
    for (const auto& [name, value] : c.env) how.env[name] = expand(value);
    how.env["PATH"] = "C:\\windows\\system32;C:\\windows;" + wine::windows_path(tools);
    const std::string compiler = expand(c.compiler);
    const wine::result r = wine::run_harnessed(
        wine::windows_dir() / "tovras-pack.exe",
        {"--level", "3", "--toolchain", compiler, "--main", "main.dll", "--output", wine::windows_path(dir / "app.exe"),
         wine::windows_path(dir / "app")},
        how);
    EXPECT_EQ(r.status, 1u) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    // The whole of standard error is compared. For none-g++ it is "tovras-pack: error: --toolchain
    // none-g++: cannot ask it for its runtime folders (No such file or directory)" and a line
    // break.
    EXPECT_EQ(r.err, "tovras-pack: error: --toolchain " + compiler + ": " + c.error + "\r\n");
    // Just the two folders made above may be left: neither app.exe nor a partly written file
    // beside it.
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"app", "my tools"}));
}

// Ends in a space because each case adds its reason in brackets after it.
const std::string cannot_ask = "cannot ask it for its runtime folders ";
const std::string no_folder =
    "it names no folder of runtime DLLs (asked with -print-file-name and -print-search-dirs)";

// The first three cases fail while the compiler is being started or asked. In the last two it can
// be run but yields no usable folder, and both must give the same message, whether it printed
// nothing or named a folder that is not there.
INSTANTIATE_TEST_SUITE_P(
    compilers, windows_toolchain_refusal,
    ::testing::Values(
        toolchain_refusal_case{"a_path_to_nothing", "TOOLS\\none-g++", {}, cannot_ask + "(No such file or directory)"},
        toolchain_refusal_case{"a_name_on_no_folder_of_path", "none-g++", {}, cannot_ask + "(No such file or directory)"},
        toolchain_refusal_case{"ending_with_status_3", "TOOLS\\g++", {{"TOVRAS_TEST_CC_STATUS", "3"}},
                               cannot_ask + "(it ended with status 3)"},
        toolchain_refusal_case{"printing_nothing", "g++", {}, no_folder},
        // As a compiler answers that has none of the files: the bare names, a library folder that does not exist.
        toolchain_refusal_case{"naming_no_folder_that_exists",
                               "g++",
                               {{"TOVRAS_TEST_CC_RUNTIME", "DIR\\none"}, {"TOVRAS_TEST_CC_LIBRARIES", "DIR\\none"}},
                               no_folder}),
    label_name());

}  // namespace

// The application folder walk: archive order, links, and what it refuses.
#include "packer/inputs/app_files.h"

#include <sys/stat.h>  // mkfifo

#include <functional>  // std::function

#include <gtest/gtest.h>

#include "test_support.h"
#include "tests/support/label_name.h"

using namespace tovras_test;

namespace {

// Keeps the entries' order, so that one comparison with a list checks both which names were
// collected and how they are sorted.
std::vector<std::string> names_of(const std::vector<tovras::archive_entry>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
}

// A row's `name` is compared only when its `error` is empty; refused rows leave it "".
struct main_name_case {
    const char* label;
    const char* argument;
    const char* name;
    const char* error;  // "" when the argument names a file inside the folder
};

void PrintTo(const main_name_case& c, std::ostream* os) { *os << c.label; }

class main_name : public ::testing::TestWithParam<main_name_case> {};

// The name starts as "unchanged", which no row expects, so a call that succeeds without setting it
// fails here. After a refusal the name is not looked at, and only the message counts.
TEST_P(main_name, takes_either_separator_and_stays_inside) {
    const main_name_case& c = GetParam();
    std::string name = "unchanged";
    const std::string expected = *c.error == 0 ? "" : std::string("input: ") + c.error;
    EXPECT_EQ(outcome(tovras::main_archive_name(c.argument, name)), expected);
    if (*c.error == 0) {
        EXPECT_EQ(name, c.name);
    }
}

// The accepted rows show the rewriting: "./bin//app.dll" loses its "." and its empty part and
// comes out as "bin\app.dll". A ".." is refused even where it would not leave the folder:
// "./bin//x/../" comes back to bin, and still gets the message of "../app.dll". Only "./", which
// leaves no part at all, is told that it names the folder itself, and "" has a message of its own.
INSTANTIATE_TEST_SUITE_P(
    arguments, main_name,
    ::testing::Values(main_name_case{"plain", "app.dll", "app.dll", ""},
                      main_name_case{"slash", "bin/app.dll", "bin\\app.dll", ""},
                      main_name_case{"backslash", "bin\\app.dll", "bin\\app.dll", ""},
                      main_name_case{"dot_dot_inside", "./bin//x/../", "",
                                     "must name a file inside the folder, relative to it"},
                      main_name_case{"dots_and_doubled_slashes", "./bin//app.dll", "bin\\app.dll", ""},
                      main_name_case{"empty", "", "", "the name is empty"},
                      main_name_case{"absolute", "/abs/app.dll", "", "must name a file inside the folder, relative to it"},
                      main_name_case{"rooted", "\\app.dll", "", "must name a file inside the folder, relative to it"},
                      main_name_case{"drive", "C:app.dll", "", "must name a file inside the folder, relative to it"},
                      main_name_case{"parent", "../app.dll", "", "must name a file inside the folder, relative to it"},
                      main_name_case{"parent_later", "bin/../../app.dll", "",
                                     "must name a file inside the folder, relative to it"},
                      main_name_case{"the_folder", "./", "", "names the folder itself, not a file inside it"}),
    label_name());

// Each file but `empty` holds its own path as text, so that reading an entry's source tells which
// file it stands for.
TEST(app_files, main_first_then_names_in_byte_order_with_backslashes) {
    scratch s;
    const fs::path app = s / "app";
    // With '/' as separator "a/x" would sort before "a0"; with '\' after it.
    for (const char* file : {"zeta.txt", "a0", "a/x", "a-b", "B.txt", "bin/run.dll", "bin/sub/deep.dat", "empty"})
        write_text(app / file, file);
    // Overwrites the text the loop gave it: a file of zero bytes is still an entry, unlike the
    // empty folder made next.
    write_text(app / "empty", "");
    fs::create_directories(app / "nothing/inside");  // an empty folder is not carried

    std::vector<tovras::archive_entry> entries;
    ASSERT_EQ(outcome(tovras::collect_application_files(app, "bin\\run.dll", entries)), "");
    // After the main library the bytes decide: 'B' (0x42) comes before 'a' (0x61), and among the
    // names that start with 'a' the second byte gives '-' (0x2D), '0' (0x30), '\' (0x5C). The main
    // library is taken out of its sorted place, so it is not listed a second time before
    // "bin\sub\deep.dat".
    EXPECT_EQ(names_of(entries), (std::vector<std::string>{"bin\\run.dll", "B.txt", "a-b", "a0", "a\\x",
                                                           "bin\\sub\\deep.dat", "empty", "zeta.txt"}));
    EXPECT_EQ(entries[0].source, app / "bin" / "run.dll");
    // Entry 4 has the archive name "a\x", but its source is still the path on disk, with the
    // separator of the system the test runs on.
    EXPECT_EQ(read_text(entries[4].source), "a/x");
}

TEST(app_files, follows_links_that_stay_inside_the_folder) {
    scratch s;
    const fs::path app = s / "app";
    write_text(app / "main.dll", "main");
    write_text(app / "real/data.txt", "data");
    // A relative target is resolved from the folder that holds the link, here `app`, and not from
    // the working directory.
    fs::create_symlink("real/data.txt", app / "alias.txt");
    fs::create_directory_symlink("real", app / "linked");
    // An absolute target is accepted too, because it leads to a file inside the folder: where a
    // link ends decides, not how its target is written.
    fs::create_symlink(fs::absolute(app / "main.dll"), app / "real/absolute.dll");

    std::vector<tovras::archive_entry> entries;
    ASSERT_EQ(outcome(tovras::collect_application_files(app, "main.dll", entries)), "");
    EXPECT_EQ(names_of(entries),
              (std::vector<std::string>{"main.dll", "alias.txt", "linked\\absolute.dll", "linked\\data.txt",
                                        "real\\absolute.dll", "real\\data.txt"}));
    EXPECT_EQ(read_text(entries[1].source), "data");
}

// What `make` creates must offend at sub/link or below it, since the test builds the expected
// message from that path.
struct link_case {
    const char* label;
    // Makes sub/link in `app`; `outside` is the file beside the folder.
    std::function<void(const fs::path& app, const fs::path& outside)> make;
    std::string error;  // after the path of sub/link; APP and OUTSIDE stand for those paths
};

void PrintTo(const link_case& c, std::ostream* os) { *os << c.label; }

class app_files_refusal : public ::testing::TestWithParam<link_case> {};

// The folder is sound until `make` runs: main.dll is there, so a missing main library cannot be
// the reason for the refusal, and sub exists because creating a link does not create its parent
// folder.
TEST_P(app_files_refusal, names_the_offending_file) {
    const link_case& c = GetParam();
    scratch s;
    write_text(s / "outside.txt", "secret");
    const fs::path app = s / "app";
    write_text(app / "main.dll", "main");
    fs::create_directories(app / "sub");
    c.make(app, s / "outside.txt");
    std::string expected = c.error;
    if (auto at = expected.find("APP"); at != std::string::npos) expected.replace(at, 3, app.string());
    // The search minds letter case, so the word "outside" in the message stays as it is. The path
    // is the canonical one because the message names where the link finally leads, which may be
    // spelled otherwise than the scratch path.
    if (auto at = expected.find("OUTSIDE"); at != std::string::npos)
        expected.replace(at, 7, fs::canonical(s / "outside.txt").string());
    std::vector<tovras::archive_entry> entries;
    EXPECT_EQ(outcome(tovras::collect_application_files(app, "main.dll", entries)),
              "input: " + (app / "sub/link").string() + expected);
}

// From app/sub, "../../outside.txt" climbs to the scratch folder, so the relative row reaches the
// same file as the absolute one. In the ancestor row ".." is `app`, which contains sub/link, and
// following it would never end. In the device row sub/link is an ordinary folder, and the file in
// it is what is refused.
INSTANTIATE_TEST_SUITE_P(
    links_and_special_files, app_files_refusal,
    ::testing::Values(
        link_case{"outside", [](const fs::path& app, const fs::path& outside) { fs::create_symlink(outside, app / "sub/link"); },
                  ": the symbolic link leads outside APP (to OUTSIDE)"},
        link_case{"outside_relative",
                  [](const fs::path& app, const fs::path&) { fs::create_symlink("../../outside.txt", app / "sub/link"); },
                  ": the symbolic link leads outside APP (to OUTSIDE)"},
        link_case{"dangling", [](const fs::path& app, const fs::path&) { fs::create_symlink("nowhere", app / "sub/link"); },
                  ": the symbolic link points to nothing"},
        link_case{"chain",
                  [](const fs::path& app, const fs::path&) {
                      fs::create_symlink("link2", app / "sub/link");
                      fs::create_symlink("link", app / "sub/link2");
                  },
                  ": the symbolic link loops"},
        link_case{"ancestor",
                  [](const fs::path& app, const fs::path&) { fs::create_directory_symlink("..", app / "sub/link"); },
                  ": the symbolic link loops (it leads to a folder that contains it)"},
        link_case{"fifo",
                  [](const fs::path& app, const fs::path&) { ASSERT_EQ(mkfifo((app / "sub/link").c_str(), 0600), 0); },
                  ": not a regular file (a FIFO)"},
        link_case{"device_name",
                  [](const fs::path& app, const fs::path&) { write_text(app / "sub/link/nul.txt", "x"); },
                  "/nul.txt: the name \"nul.txt\" is a reserved device name on Windows"}),
    label_name());

// The entry keeps the spelling on disk, "App.DLL", not that of the argument. When nothing matches,
// the message repeats the argument's spelling.
TEST(app_files, finds_the_main_library_ignoring_letter_case_only_when_it_must) {
    scratch s;
    write_text(s / "app/App.DLL", "main");
    write_text(s / "app/other.txt", "x");
    std::vector<tovras::archive_entry> entries;
    ASSERT_EQ(outcome(tovras::collect_application_files(s / "app", "app.dll", entries)), "");
    EXPECT_EQ(names_of(entries), (std::vector<std::string>{"App.DLL", "other.txt"}));
    EXPECT_EQ(outcome(tovras::collect_application_files(s / "app", "missing.dll", entries)),
              "input: " + (s / "app").string() + ": holds no file named missing.dll");
}

// Letter case is ignored as Windows ignores it in file names, beyond ASCII
// too, and only there: a name that differs in more than case is not found.
TEST(app_files, finds_the_main_library_by_the_names_case_table) {
    scratch s;
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the
    // 'c' of "cole" would become part of \x89.
    write_text(s / "app/\xc3\x89" "cole.dll", "main");  // "École.dll"
    write_text(s / "app/ecole.dll", "plain e");
    std::vector<tovras::archive_entry> entries;
    ASSERT_EQ(outcome(tovras::collect_application_files(s / "app", "\xc3\xa9" "COLE.DLL", entries)), "");  // "éCOLE.DLL"
    EXPECT_EQ(names_of(entries), (std::vector<std::string>{"\xc3\x89" "cole.dll", "ecole.dll"}));
    // The capital of "è" is "È", not the "É" of the file, so neither that file nor the plain
    // "ecole.dll" may match.
    EXPECT_EQ(outcome(tovras::collect_application_files(s / "app", "\xc3\xa8" "cole.dll", entries)),  // "ècole.dll"
              "input: " + (s / "app").string() + ": holds no file named \xc3\xa8" "cole.dll");
}

}  // namespace

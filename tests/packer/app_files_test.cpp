// The application folder walk: archive order, links, and what it refuses.
#include "packer/app_files.h"

#include <sys/stat.h>  // mkfifo

#include <gtest/gtest.h>

#include "test_support.h"

using namespace tovras_test;

namespace {

std::vector<std::string> names_of(const std::vector<tovras::archive_entry>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
}

TEST(app_files, main_name_takes_either_separator_and_stays_inside) {
    const struct {
        const char* argument;
        const char* name;
        const char* error;
    } cases[] = {
        {"app.dll", "app.dll", ""},
        {"bin/app.dll", "bin\\app.dll", ""},
        {"bin\\app.dll", "bin\\app.dll", ""},
        {"./bin//x/../", "", "must name a file inside the folder, relative to it"},
        {"./bin//app.dll", "bin\\app.dll", ""},
        {"", "", "the name is empty"},
        {"/abs/app.dll", "", "must name a file inside the folder, relative to it"},
        {"\\app.dll", "", "must name a file inside the folder, relative to it"},
        {"C:app.dll", "", "must name a file inside the folder, relative to it"},
        {"../app.dll", "", "must name a file inside the folder, relative to it"},
        {"bin/../../app.dll", "", "must name a file inside the folder, relative to it"},
        {"./", "", "names the folder itself, not a file inside it"},
    };
    for (const auto& c : cases) {
        std::string name = "unchanged";
        EXPECT_EQ(tovras::main_archive_name(c.argument, name), c.error) << c.argument;
        if (*c.error == 0) {
            EXPECT_EQ(name, c.name) << c.argument;
        }
    }
}

TEST(app_files, main_first_then_names_in_byte_order_with_backslashes) {
    scratch s;
    const fs::path app = s / "app";
    // With '/' as separator "a/x" would sort before "a0"; with '\' after it.
    for (const char* file : {"zeta.txt", "a0", "a/x", "a-b", "B.txt", "bin/run.dll", "bin/sub/deep.dat", "empty"})
        write_text(app / file, file);
    write_text(app / "empty", "");
    fs::create_directories(app / "nothing/inside");  // an empty folder is not carried

    std::vector<tovras::archive_entry> entries;
    ASSERT_EQ(tovras::collect_application_files(app, "bin\\run.dll", entries), "");
    EXPECT_EQ(names_of(entries), (std::vector<std::string>{"bin\\run.dll", "B.txt", "a-b", "a0", "a\\x",
                                                           "bin\\sub\\deep.dat", "empty", "zeta.txt"}));
    EXPECT_EQ(entries[0].source, app / "bin" / "run.dll");
    EXPECT_EQ(read_text(entries[4].source), "a/x");
}

TEST(app_files, follows_links_that_stay_inside_the_folder) {
    scratch s;
    const fs::path app = s / "app";
    write_text(app / "main.dll", "main");
    write_text(app / "real/data.txt", "data");
    fs::create_symlink("real/data.txt", app / "alias.txt");
    fs::create_directory_symlink("real", app / "linked");
    fs::create_symlink(fs::absolute(app / "main.dll"), app / "real/absolute.dll");

    std::vector<tovras::archive_entry> entries;
    ASSERT_EQ(tovras::collect_application_files(app, "main.dll", entries), "");
    EXPECT_EQ(names_of(entries),
              (std::vector<std::string>{"main.dll", "alias.txt", "linked\\absolute.dll", "linked\\data.txt",
                                        "real\\absolute.dll", "real\\data.txt"}));
    EXPECT_EQ(read_text(entries[1].source), "data");
}

TEST(app_files, refuses_links_that_loop_or_leave_and_special_files) {
    scratch s;
    write_text(s / "outside.txt", "secret");
    const struct {
        const char* name;
        std::function<void(const fs::path& app)> make;
        std::string error;  // after the path of the offending file
    } cases[] = {
        {"outside", [&](const fs::path& app) { fs::create_symlink(s / "outside.txt", app / "sub/link"); },
         ": the symbolic link leads outside APP (to " + fs::canonical(s / "outside.txt").string() + ")"},
        {"outside_relative", [](const fs::path& app) { fs::create_symlink("../../outside.txt", app / "sub/link"); },
         ": the symbolic link leads outside APP (to OUTSIDE)"},
        {"dangling", [](const fs::path& app) { fs::create_symlink("nowhere", app / "sub/link"); },
         ": the symbolic link points to nothing"},
        {"chain", [](const fs::path& app) {
             fs::create_symlink("link2", app / "sub/link");
             fs::create_symlink("link", app / "sub/link2");
         },
         ": the symbolic link loops"},
        {"ancestor", [](const fs::path& app) { fs::create_directory_symlink("..", app / "sub/link"); },
         ": the symbolic link loops (it leads to a folder that contains it)"},
        {"fifo", [](const fs::path& app) { ASSERT_EQ(mkfifo((app / "sub/link").c_str(), 0600), 0); },
         ": not a regular file (a FIFO)"},
        {"device_name", [](const fs::path& app) { write_text(app / "sub/link/nul.txt", "x"); },
         "/nul.txt: the name \"nul.txt\" is a reserved device name on Windows"},
    };
    for (const auto& c : cases) {
        const fs::path app = s / c.name;
        write_text(app / "main.dll", "main");
        fs::create_directories(app / "sub");
        c.make(app);
        std::string expected = c.error;
        if (auto at = expected.find("APP"); at != std::string::npos) expected.replace(at, 3, app.string());
        if (auto at = expected.find("OUTSIDE"); at != std::string::npos)
            expected.replace(at, 7, fs::canonical(s / "outside.txt").string());
        std::vector<tovras::archive_entry> entries;
        EXPECT_EQ(tovras::collect_application_files(app, "main.dll", entries), (app / "sub/link").string() + expected)
            << c.name;
    }
}

TEST(app_files, finds_the_main_library_ignoring_letter_case_only_when_it_must) {
    scratch s;
    write_text(s / "app/App.DLL", "main");
    write_text(s / "app/other.txt", "x");
    std::vector<tovras::archive_entry> entries;
    ASSERT_EQ(tovras::collect_application_files(s / "app", "app.dll", entries), "");
    EXPECT_EQ(names_of(entries), (std::vector<std::string>{"App.DLL", "other.txt"}));
    EXPECT_EQ(tovras::collect_application_files(s / "app", "missing.dll", entries),
              (s / "app").string() + ": holds no file named missing.dll");
}

}  // namespace

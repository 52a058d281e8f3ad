// --exclude through the command: what is left out never reaches the
// archive, is not even examined, and --list shows what went in.
#include <sys/stat.h>  // mkfifo

#include <gtest/gtest.h>

#include "pack_app.h"
#include "test_support.h"

using namespace tovras_test;

namespace {

// Answers the entry names of --list's rows, in order.
std::vector<std::string> listed_names(const fs::path& exe) {
    const run_result listed = pack({"--list", exe.string()});
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::vector<std::string> names;
    for (size_t at = 0; at < listed.out.size();) {
        const size_t end = listed.out.find('\n', at);
        const std::string line = listed.out.substr(at, end - at);
        if (line.size() > 16 && line.compare(14, 2, "  ") == 0) names.push_back(line.substr(16));
        at = end + 1;
    }
    return names;
}

TEST(pack_exclude, leaves_out_files_and_folders_and_list_shows_what_went_in) {
    scratch s;
    make_app(s / "app", 1000);
    write_text(s / "app/app.pdb", "symbols");
    write_text(s / "app/lib/deep/helper.PDB", "symbols");
    write_text(s / "app/Tests/case.txt", "test");
    // Neither is packable: an excluded folder is not entered at all.
    fs::create_directories(s / "app/cache");
    ASSERT_EQ(mkfifo((s / "app/cache/pipe").c_str(), 0600), 0);
    write_text(s / "app/cache/CON", "");
    const run_result packed = pack(pack_args(s / "app", s / "app.exe",
                                             {"--exclude", "**/*.pdb", "--exclude=tests", "--exclude", "cache",
                                              "--exclude", "data\\big.*", "--level", "1"}));
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_NE(packed.err.find(": 5 files, "), std::string::npos) << packed.err;
    EXPECT_EQ(listed_names(s / "app.exe"),
              (std::vector<std::string>{"app.dll", "data\\config.txt", "donn\xC3\xA9" "es\\r\xC3\xA9sum\xC3\xA9.txt",
                                        "empty.txt", "lib\\helper.dll"}));
}

}  // namespace

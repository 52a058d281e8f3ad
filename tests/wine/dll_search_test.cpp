// What a library main finds when it loads a library by a bare name, under
// Wine, which has SetDefaultDllDirectories: the archive's own copy, beside
// the main library or at the root of the application's folder, and never
// one planted beside the downloaded exe, in the current directory or on
// PATH, in both modes. The order on a system without the call, and a
// refused call, are driven on the fake world (tests/unit/application_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/wine/app_support.h"
#include "tests/wine/wine_support.h"

namespace {

namespace fs = std::filesystem;
struct search_case {
    const char* name;
    bool cache;
    std::string main;    // the main entry, as --main names it
    std::string helper;  // where the archive carries helper.dll; empty: it carries none
};

// Any small library serves as helper.dll: which copy loaded shows by its path.
const fs::path& helper_library() {
    static const fs::path library = wine::fixture("tovras-test-dep-lib.dll");
    return library;
}

void PrintTo(const search_case& c, std::ostream* os) { *os << c.name; }

class dll_search : public testing::TestWithParam<search_case> {};

TEST_P(dll_search, a_bare_name_finds_the_archives_copy_and_never_a_planted_one) {
    const search_case& c = GetParam();
    const fs::path dir = wine::test_dir();
    const fs::path folder = dir / "app";
    fs::create_directories((folder / c.main).parent_path());
    fs::copy_file(wine::fixture("tovras-test-app.dll"), folder / c.main);
    if (!c.helper.empty()) fs::copy_file(helper_library(), folder / c.helper);
    // The launcher in a downloads folder, with a planted copy beside it; the
    // current directory and a folder on PATH hold one each too.
    for (const char* planted : {"downloads", "cwd", "path"}) {
        fs::create_directories(dir / planted);
        fs::copy_file(helper_library(), dir / planted / "helper.dll");
    }
    const fs::path exe = wine::pack_folder(folder, dir / "downloads" / "app.exe", c.cache ? "--cache" : "", c.main);
    fs::create_directories(dir / "tmp");
    wine::options how;
    how.env = {{"TMP", wine::windows_path(dir / "tmp")},
               {"TOVRAS_ONEFILE_CACHE", wine::windows_path(dir / "cache")},
               {"PATH", wine::windows_path(dir / "path") + ";C:\\windows\\system32;C:\\windows"},
               {"TEST_APP", "report;load=helper.dll"}};
    how.cwd = wine::windows_path(dir / "cwd");

    // The cache mode's first run installs; its second runs what it installed.
    for (int run = 0; run < (c.cache ? 2 : 1); ++run) {
        SCOPED_TRACE(run);
        const wine::result ran = wine::run_harnessed(exe, {}, how);
        ASSERT_TRUE(ran.status.has_value()) << ran.err;
        EXPECT_EQ(*ran.status, 0u) << ran.err;
        const wine::app_report report = wine::parse_report(ran.out);
        ASSERT_EQ(report.cwd, how.cwd) << ran.out;
        const std::string runs_from = wine::windows_path(dir / (c.cache ? "cache" : "tmp")) + "\\";
        ASSERT_EQ(report.module.rfind(runs_from, 0), 0u) << ran.out;
        const std::string main_dir = report.module.substr(0, report.module.rfind('\\'));
        const std::string application_dir = c.main.find('/') == std::string::npos
                                                 ? main_dir
                                                 : main_dir.substr(0, main_dir.rfind('\\'));
        std::string expected = "load failed: error 126\n";
        if (!c.helper.empty()) {
            std::string helper = c.helper;
            for (char& unit : helper)
                if (unit == '/') unit = '\\';
            expected = "loaded=" + application_dir + "\\" + helper + "\n";
        }
        EXPECT_NE(ran.out.find(expected), std::string::npos) << ran.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    each_mode, dll_search,
    testing::Values(search_case{"per_run_beside_the_main_library", false, "main.dll", "helper.dll"},
                    search_case{"per_run_beside_a_main_library_in_a_sub_folder", false, "bin/app.dll", "bin/helper.dll"},
                    search_case{"per_run_at_the_root_of_a_main_library_in_a_sub_folder", false, "bin/app.dll", "helper.dll"},
                    search_case{"per_run_without_a_copy", false, "main.dll", ""},
                    search_case{"cache_beside_the_main_library", true, "main.dll", "helper.dll"},
                    search_case{"cache_beside_a_main_library_in_a_sub_folder", true, "bin/app.dll", "bin/helper.dll"},
                    search_case{"cache_at_the_root_of_a_main_library_in_a_sub_folder", true, "bin/app.dll", "helper.dll"},
                    search_case{"cache_without_a_copy", true, "main.dll", ""}),
    [](const testing::TestParamInfo<search_case>& info) { return std::string(info.param.name); });

}  // namespace

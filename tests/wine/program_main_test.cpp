// An executable packed as it is (--main app.exe) under Wine, per run and in
// the cache mode: the tests' own program, console and windowed, sees the
// launcher's command line after its own path byte for byte, the launcher's
// standard handles, its own path inside the unpacked folder and its files
// beside it, and the launcher ends with its 32-bit status and leaves
// nothing behind. The command lines go to the harness as UTF-16 units, so
// that no locale stands between the test and the launcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/unicode.h"
#include "tests/support/files.h"
#include "tests/support/label_name.h"
#include "tests/wine/app_support.h"
#include "tests/wine/wine_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tovras_test;

std::u16string units(const std::string& utf8) {
    std::u16string text;
    EXPECT_TRUE(tovras::utf8_to_utf16(utf8, text)) << utf8;
    return text;
}

std::string printable(const std::u16string& text) { return wine::hex_units(text) + " (" + tovras::utf16_to_utf8(text) + ")"; }

struct mode_case {
    const char* label;
    std::string options;  // the packer's options of the mode
    bool cached;
};

void PrintTo(const mode_case& c, std::ostream* os) { *os << c.label; }

const mode_case per_run{"per_run", "", false};
const mode_case cached{"cache", "--cache", true};

// One of the tests' programs packed as app.exe beside two data files, in a
// folder of the test's own, with its own TMP and cache base.
struct packed_program {
    fs::path dir, exe, temp, cache;
    std::string key;
    fs::path version() const { return cache / "app" / key; }
};

packed_program pack_program(const std::string& program, const mode_case& mode) {
    packed_program packed;
    packed.dir = wine::test_dir();
    const fs::path folder = packed.dir / "folder";
    fs::create_directories(folder);
    fs::copy_file(wine::fixture(program), folder / "app.exe");
    write_file(folder / "note.txt", "beside the program");
    write_file(folder / "data" / "deep.txt", "below it");
    packed.exe = wine::pack_folder(folder, packed.dir / "app.exe", mode.options, "app.exe");
    packed.temp = packed.dir / "tmp";
    packed.cache = packed.dir / "cache";
    fs::create_directories(packed.temp);
    if (mode.cached) packed.key = wine::content_key(packed.exe);
    return packed;
}

// The launcher's own command line: its quoted path, then `tail`.
std::u16string launcher_line(const packed_program& packed, const std::u16string& tail) {
    return u"\"" + units(wine::windows_path(packed.exe)) + u"\"" + tail;
}

wine::result run_packed(const packed_program& packed, const std::string& commands, const std::u16string& tail,
                        wine::options how = {}) {
    how.env["TMP"] = wine::windows_path(packed.temp);
    how.env["TOVRAS_ONEFILE_CACHE"] = wine::windows_path(packed.cache);
    how.env["TEST_PROGRAM"] = commands;
    how.cmdline_units = launcher_line(packed, tail);
    return wine::run_harnessed(packed.exe, {}, how);
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names = list_dir(folder);
    std::sort(names.begin(), names.end());
    return names;
}

// Where the program must have run from: the run's own unpack directory, or
// the version's folder in the cache.
std::string expected_module(const packed_program& packed, const mode_case& mode, wine::program_report report) {
    if (mode.cached) return wine::windows_path(packed.version() / "app.exe");
    return wine::windows_path(packed.temp) + "\\onefile_" + report.env["TOVRAS_ONEFILE_PARENT"] + "_" +
           report.env["TOVRAS_ONEFILE_START"] + "\\app.exe";
}

// Nothing is left but what the mode keeps: no unpack directory, and in the
// cache mode the version, its index and its lock alone.
void expect_nothing_left(const packed_program& packed, const mode_case& mode) {
    EXPECT_TRUE(fs::is_empty(packed.temp)) << "left in TMP: " << list_dir(packed.temp).size();
    if (mode.cached) {
        EXPECT_EQ(names_in(packed.cache / "app"),
                  (std::vector<std::string>{packed.key, packed.key + ".index", packed.key + ".lock"}));
    }
}

std::map<std::string, fs::file_time_type> file_times(const fs::path& folder) {
    std::map<std::string, fs::file_time_type> times;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) times[entry.path().string()] = entry.last_write_time();
    return times;
}

// What follows the launcher's argument 0, which must reach the program
// after its own path exactly as written; but text right after a quoted
// argument 0 gets a blank before it, or the program would take it for more
// of its own path.
struct tail_case {
    const char* label;
    std::u16string tail;
    std::optional<std::u16string> seen;  // what the program sees after its path, when not the tail itself
};

const std::vector<tail_case> tails = {
    {"nothing", u""},
    {"words", u" one two"},
    {"blanks_of_every_kind_and_number", u"   three\t\ttabs  "},
    {"spaces_inside_quotes", u" \"a b\" \"c  d\" e"},
    {"escaped_quotes", u" a\\\"b \"c\\\"d\" \"\"\"e"},
    {"empty_arguments", u" \"\" x \"\""},
    {"backslash_runs", u" a\\\\\\b \"c\\\\\" d\\\\\\\\ e\\"},
    {"non_ascii", u" \u00e9t\u00e9 \u65e5\u672c \U0001F600 \u0416"},
    {"an_unterminated_quote", u" \"open a b"},
    {"text_right_after_the_quoted_argument_0", u"x \"y", u" x \"y"},
};

class program_main : public ::testing::TestWithParam<mode_case> {};

TEST_P(program_main, the_program_sees_the_launchers_command_line_after_its_own_path_unit_for_unit) {
    const mode_case& mode = GetParam();
    const packed_program packed = pack_program("tovras-test-program.exe", mode);
    for (const tail_case& c : tails) {
        SCOPED_TRACE(c.label);
        const wine::result ran = run_packed(packed, "report", c.tail);
        ASSERT_EQ(ran.status, std::optional<uint32_t>(0)) << ran.out << ran.err;
        wine::program_report report = wine::parse_program_report(ran.out);
        const auto [program, rest] = wine::split_argument_0(report.cmdline);
        EXPECT_EQ(program, units(report.module)) << printable(report.cmdline);
        EXPECT_EQ(report.module, expected_module(packed, mode, report));
        EXPECT_EQ(rest, c.seen.value_or(c.tail)) << printable(report.cmdline);
        expect_nothing_left(packed, mode);
    }
}

TEST_P(program_main, streams_status_and_the_files_beside_the_program_are_its_own) {
    const mode_case& mode = GetParam();
    const packed_program packed = pack_program("tovras-test-program.exe", mode);
    const std::string input = "the first line\nthe second, without an end";
    wine::options how;
    how.piped_input = input;
    const wine::result ran =
        run_packed(packed, "report;data=note.txt;data=data\\deep.txt;data=absent.txt;copy-input;error=to the error stream;status=0x12345678",
                   u" x", how);
    ASSERT_EQ(ran.status, std::optional<uint32_t>(0x12345678u)) << ran.out << ran.err;
    EXPECT_EQ(ran.err, "to the error stream\n");
    ASSERT_GE(ran.out.size(), input.size());
    EXPECT_EQ(ran.out.substr(ran.out.size() - input.size()), input) << ran.out;
    wine::program_report report = wine::parse_program_report(ran.out);
    EXPECT_EQ(report.module, expected_module(packed, mode, report));
    EXPECT_EQ(report.data, (std::map<std::string, std::string>{{"note.txt", "beside the program"},
                                                                {"data\\deep.txt", "below it"}}));
    EXPECT_NE(ran.out.find("data:absent.txt missing\n"), std::string::npos) << ran.out;
    // The caller's current directory, which the launcher never changes, and the variables it sets.
    EXPECT_EQ(report.cwd, wine::windows_path(fs::current_path()));
    EXPECT_EQ(report.env["TOVRAS_ORIGINAL_ARGV0"], wine::windows_path(packed.exe));
    EXPECT_EQ(report.env["TOVRAS_ONEFILE_DIRECTORY"].empty(), false);
    expect_nothing_left(packed, mode);
}

INSTANTIATE_TEST_SUITE_P(modes, program_main, ::testing::Values(per_run, cached), label_name());

TEST(program_main_cache, the_second_run_starts_the_program_from_the_folder_that_the_first_installed) {
    const packed_program packed = pack_program("tovras-test-program.exe", cached);
    const wine::result first = run_packed(packed, "report;status=1", u"");
    ASSERT_EQ(first.status, std::optional<uint32_t>(1)) << first.err;
    const auto installed = file_times(packed.version());
    EXPECT_EQ(installed.size(), 3u);

    const wine::result second = run_packed(packed, "report;data=note.txt;status=2", u" again");
    ASSERT_EQ(second.status, std::optional<uint32_t>(2)) << second.err;
    wine::program_report report = wine::parse_program_report(second.out);
    EXPECT_EQ(report.module, wine::windows_path(packed.version() / "app.exe"));
    EXPECT_EQ(report.data["note.txt"], "beside the program");
    EXPECT_EQ(file_times(packed.version()), installed) << "no file of the version is written again";
    expect_nothing_left(packed, cached);
}

// A command line's limit, 32,767 units with its terminator, counted with the
// program's path in place of the launcher's argument 0. The version's
// folder of a warm run is known to the unit: the longest line passes whole,
// one unit more is the failure, and nothing is started or changed.
const std::string limit_failure =
    "Error, the command line would pass 32767 units with the program's path in place of argument 0.\r\n";

TEST(program_main_limit, the_longest_line_reaches_the_program_and_one_unit_more_is_refused) {
    const packed_program packed = pack_program("tovras-test-program.exe", cached);
    ASSERT_EQ(run_packed(packed, "status=0", u"").status, std::optional<uint32_t>(0));
    const auto installed = file_times(packed.version());
    const size_t quoted_program = units(wine::windows_path(packed.version() / "app.exe")).size() + 2;
    const std::u16string longest = u" " + std::u16string(32766 - quoted_program - 1, u'x');

    const wine::result fits = run_packed(packed, "report;status=3", longest);
    ASSERT_EQ(fits.status, std::optional<uint32_t>(3)) << fits.out.substr(0, 300) << fits.err;
    wine::program_report report = wine::parse_program_report(fits.out);
    EXPECT_EQ(report.cmdline.size(), 32766u);
    EXPECT_EQ(wine::split_argument_0(report.cmdline).second, longest);

    const wine::result refused = run_packed(packed, "report;status=3", longest + u"x");
    ASSERT_EQ(refused.status, std::optional<uint32_t>(2)) << refused.err;
    EXPECT_EQ(refused.out, limit_failure);
    EXPECT_EQ(refused.err, "");
    EXPECT_EQ(file_times(packed.version()), installed);
    expect_nothing_left(packed, cached);
}

// Per run the program's path, in the unpack directory, is longer than the
// launcher's: a launcher's line of the greatest length cannot pass, and is
// refused before anything is unpacked.
TEST(program_main_limit, per_run_a_line_that_only_the_launcher_could_take_unpacks_nothing) {
    const packed_program packed = pack_program("tovras-test-program.exe", per_run);
    const size_t quoted_launcher = units(wine::windows_path(packed.exe)).size() + 2;
    const wine::result refused = run_packed(packed, "report", u" " + std::u16string(32766 - quoted_launcher - 1, u'y'));
    ASSERT_EQ(refused.status, std::optional<uint32_t>(2)) << refused.err;
    EXPECT_EQ(refused.out, limit_failure);
    EXPECT_EQ(refused.err, "");
    expect_nothing_left(packed, per_run);
}

// The windowed program has no console: it writes what it finds to a file.
class windowed_program_main : public ::testing::TestWithParam<mode_case> {};

TEST_P(windowed_program_main, runs_with_its_status_its_files_and_the_command_line_and_leaves_nothing) {
    const mode_case& mode = GetParam();
    const packed_program packed = pack_program("tovras-test-windowed-program.exe", mode);
    const fs::path findings = packed.dir / "findings.txt";
    wine::options how;
    how.env["TEST_PROGRAM_OUT"] = wine::windows_path(findings);
    const std::u16string tail = u" \"a b\" c\\\\\" \u00e9";
    const wine::result ran = run_packed(packed, "report;data=note.txt;data=data\\deep.txt;status=0x12345678", tail, how);
    ASSERT_EQ(ran.status, std::optional<uint32_t>(0x12345678u)) << ran.out << ran.err;
    const wine::program_report report = wine::parse_program_report(read_file(findings));
    EXPECT_EQ(report.module, expected_module(packed, mode, report));
    EXPECT_EQ(wine::split_argument_0(report.cmdline).second, tail) << printable(report.cmdline);
    EXPECT_EQ(report.data, (std::map<std::string, std::string>{{"note.txt", "beside the program"},
                                                                {"data\\deep.txt", "below it"}}));
    expect_nothing_left(packed, mode);
}

INSTANTIATE_TEST_SUITE_P(modes, windowed_program_main, ::testing::Values(per_run, cached), label_name());

}  // namespace

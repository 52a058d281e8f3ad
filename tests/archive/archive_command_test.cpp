// tovras-archive as a user runs it: its status, what it writes to standard
// error, and the file it leaves or does not leave.
#include <gtest/gtest.h>

#include "archive/unicode.h"
#include "tests/support/archive_builder.h"
#include "tests/support/archive_decoder.h"
#include "tests/support/files.h"
#include "tests/support/host_program.h"
#include "tests/support/label_name.h"
#include "tests/support/scratch.h"

namespace {

using namespace tovras_test;

// The usage tests compare the whole of standard error with this text, so its line breaks and the
// spaces that align the second line count as well.
const std::string usage_line =
    "usage: tovras-archive [--level N] [--threads N] [--seal SEAL] [--seal-mode per-run|cache|N]\n"
    "                      [--cache-record NAME RECORD] OUTPUT NAME FILE [NAME FILE ...]\n";

// Runs the built command in a process of its own and keeps its files in the scratch folder `dir`.
// Tests give files as full names through path(), while entry names are passed as plain text.
class archive_command : public scratch_test {
protected:
    // Answers what tovras-archive with `args` does.
    run_result archive(const std::vector<std::string>& args) {
        // The program comes first, as argv[0], and the arguments follow unchanged, without a
        // shell's quoting.
        std::vector<std::string> argv{TOVRAS_ARCHIVE_COMMAND};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    }

    std::string path(const char* name) const { return (dir / name).string(); }
};

// The second entry is named res\data.txt but read from data.txt, which shows that the name in the
// archive comes from the NAME argument and not from the file's path.
TEST_F(archive_command, writes_the_pairs_in_order) {
    write_file(dir / "main.dll", "MZ main");
    write_file(dir / "data.txt", "data");
    const run_result r =
        archive({"--level", "5", "--threads", "2", path("out.bin"), "main.dll", path("main.dll"), "res\\data.txt",
             path("data.txt")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const decoded_archive archive = decode_archive(read_file(dir / "out.bin"));
    // Both checks are ASSERT, as the entries below may be indexed only when the archive was
    // decoded and holds two of them.
    ASSERT_EQ(archive.error, "");
    ASSERT_EQ(archive.entries.size(), 2u);
    EXPECT_EQ(archive.entries[0].name, u"main.dll");
    EXPECT_EQ(archive.entries[0].content, "MZ main");
    EXPECT_EQ(archive.entries[1].name, u"res\\data.txt");
    EXPECT_EQ(archive.entries[1].content, "data");
}

// The seal in the mode asked for and the cache record of the archive
// written, each in a file of its own, as the tests' own builder lays them out.
TEST_F(archive_command, writes_the_seal_in_its_mode_and_the_cache_record) {
    write_file(dir / "main.dll", "MZ main");
    write_file(dir / "data.txt", "data");
    const std::vector<payload_file> files = {{u"main.dll", "MZ main"}, {u"r\u00e9s\\data.txt", "data"}};
    const std::vector<std::string> pairs = {path("out.bin"), "main.dll", path("main.dll"), "r\xC3\xA9s\\data.txt",
                                            path("data.txt")};
    struct mode_case {
        std::vector<std::string> options;
        uint16_t mode;
    };
    // Without an option the mode must be the per-run one, the same as when it is named; a plain
    // number such as 7 must reach the seal unchanged.
    for (const mode_case& c : {mode_case{{}, seal_mode_per_run}, mode_case{{"--seal-mode", "per-run"}, seal_mode_per_run},
                               mode_case{{"--seal-mode", "cache"}, seal_mode_cache},
                               mode_case{{"--seal-mode", "7"}, 7}}) {
        // Every pass writes the same three files again, so the command must replace those of the
        // pass before: a seal left from per-run would not match the cache mode's.
        std::vector<std::string> args = {"--seal", path("seal.bin"), "--cache-record", "My App", path("record.bin")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), pairs.begin(), pairs.end());
        const run_result r = archive(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(dir / "seal.bin"), stream_seal(record_stream(files), seal_version, c.mode)) << c.mode;
        // The longest name is 12 units (13 bytes of UTF-8), the main library's 8.
        EXPECT_EQ(read_file(dir / "record.bin"), cache_record(u"My App", 12, 8));
    }
}

// One command line that must be refused. `problem` is the part of the message between the
// program's name and the line's end, and `label` is what a failing case is shown by.
struct usage_case {
    const char* label;
    std::vector<std::string> args;
    std::string problem;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// usage_case; without it a failure would show the parameter as raw bytes.
void PrintTo(const usage_case& c, std::ostream* os) { *os << c.label; }

// Joins the fixture's archive() with GetParam(), so that each case runs in the same way as the
// tests above.
class command_usage : public archive_command, public ::testing::WithParamInterface<usage_case> {};

// The cases name files such as "m" that the test never creates. Status 2 instead of the 1 of an
// unreadable file thus shows that the arguments are judged before a file is read.
TEST_P(command_usage, is_status_2_with_the_usage_line) {
    const run_result r = archive(GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tovras-archive: " + GetParam().problem + "\n" + usage_line);
    EXPECT_EQ(files_below(dir), std::vector<std::string>{});
}

// The numbers lie just past their limits: 23 after 22, 65536 after 65535. "2x" shows that digits
// followed by other text are no number, and odd_pairs has one full pair and then a NAME without
// its FILE.
INSTANTIATE_TEST_SUITE_P(
    cases, command_usage,
    ::testing::Values(usage_case{"nothing", {}, "needs OUTPUT and one or more NAME FILE pairs"},
                      usage_case{"name_without_file", {"out.bin", "main.dll"},
                                 "needs OUTPUT and one or more NAME FILE pairs"},
                      usage_case{"odd_pairs", {"out.bin", "main.dll", "m", "x"},
                                 "needs OUTPUT and one or more NAME FILE pairs"},
                      usage_case{"level_too_high", {"--level", "23", "out.bin", "main.dll", "m"},
                                 "--level takes a number from 1 to 22, not \"23\""},
                      usage_case{"threads_not_a_number", {"--threads", "2x", "out.bin", "main.dll", "m"},
                                 "--threads takes a number from 1 to 256, not \"2x\""},
                      usage_case{"level_without_value", {"--level"}, "--level needs a value"},
                      usage_case{"unknown_option", {"--fast", "out.bin", "main.dll", "m"}, "unknown option --fast"},
                      usage_case{"seal_mode_a_word", {"--seal-mode", "forever", "out.bin", "main.dll", "m"},
                                 "--seal-mode takes per-run, cache or a number from 0 to 65535, not \"forever\""},
                      usage_case{"seal_mode_too_large", {"--seal-mode", "65536", "out.bin", "main.dll", "m"},
                                 "--seal-mode takes per-run, cache or a number from 0 to 65535, not \"65536\""},
                      usage_case{"cache_record_without_a_file", {"--cache-record", "app"},
                                 "--cache-record needs a NAME and a file RECORD"},
                      usage_case{"cache_record_not_plain", {"--cache-record", "a/b", "r", "out.bin", "main.dll", "m"},
                                 "--cache-record \"a/b\": not a plain Windows file name"},
                      usage_case{"cache_record_a_device", {"--cache-record", "nul", "r", "out.bin", "main.dll", "m"},
                                 "--cache-record \"nul\": not a plain Windows file name"}),
    label_name());

TEST_F(archive_command, errors_are_status_1_with_one_line_and_no_output) {
    write_file(dir / "main.dll", "MZ");
    // The first pair can be read and the second cannot, so the command fails although part of its
    // input is good.
    const run_result missing = archive({path("out.bin"), "main.dll", path("main.dll"), "x.dat", path("absent")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "tovras-archive: error: cannot read " + (dir / "absent").string() +
                               " (No such file or directory)\n");

    // The file itself exists and was readable in the pair above, so only the entry name can be the
    // reason for the refusal.
    const run_result refused = archive({path("out.bin"), "..\\main.dll", path("main.dll")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "tovras-archive: error: invalid entry name \"..\\main.dll\": it has a \"..\" component\n");
    // Checked after both runs: main.dll, the test's own input, is all that remains, so neither
    // failure left out.bin or another file behind.
    EXPECT_EQ(files_below(dir), std::vector<std::string>{"main.dll"});
}

}  // namespace

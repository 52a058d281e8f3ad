// tovras-archive as a user runs it: its status, what it writes to standard
// error, and the file it leaves or does not leave.
#include <gtest/gtest.h>

#include <sys/wait.h>  // WEXITSTATUS

#include <cstdlib>  // std::system

#include "tests/writer/writer_test_support.h"
#include "writer/unicode.h"

namespace {

using namespace tovras_test;

// Each test runs the real command through the shell in a scratch directory and compares its exit
// status, messages and resulting files with exact expected values. The fixture's run() quotes the
// arguments, captures both output streams in that directory and deletes the captures, so
// files_below() then lists only what the test or the command left there. A written archive is read
// back with decode_archive(). The tests pin status 0 for success, 2 for a bad command line and 1
// for a refused name or an unreadable file.
const std::string usage_line =
    "usage: tovras-archive [--level N] [--threads N] OUTPUT NAME FILE [NAME FILE ...]\n";

struct command_result {
    // -1 when the wait status does not show a normal exit.
    int status;
    std::string out;
    std::string err;
};

class archive_command : public scratch_test {
protected:
    // The command inherits the current directory of the test process, not `dir`, so a test that
    // wants a file in `dir` passes its full path from path().
    command_result run(const std::vector<std::string>& args) {
        std::string line = TOVRAS_ARCHIVE_COMMAND;
        for (const std::string& arg : args) {
            line += " '";
            // Within single quotes the shell takes everything literally except the quote itself,
            // which must close the string, add an escaped quote and reopen it: it's becomes
            // 'it'\''s'. The backslash in res\data.txt needs nothing.
            for (const char c : arg) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
            line += "'";
        }
        line += " >'" + (dir / "stdout").string() + "' 2>'" + (dir / "stderr").string() + "'";
        const int raw = std::system(line.c_str());
        // Both captures are read here, before the removal below.
        command_result result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(dir / "stdout"),
                              read_file(dir / "stderr")};
        std::filesystem::remove(dir / "stdout");
        std::filesystem::remove(dir / "stderr");
        return result;
    }

    std::string path(const char* name) const { return (dir / name).string(); }
};

TEST_F(archive_command, writes_the_pairs_in_order) {
    write_file(dir / "main.dll", "MZ main");
    write_file(dir / "data.txt", "data");
    // The second entry's name has a directory that its source path lacks: the stored name comes
    // from NAME alone.
    const command_result r =
        run({"--level", "5", "--threads", "2", path("out.bin"), "main.dll", path("main.dll"), "res\\data.txt",
             path("data.txt")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const decoded_archive archive = decode_archive(read_file(dir / "out.bin"));
    ASSERT_EQ(archive.error, "");
    ASSERT_EQ(archive.entries.size(), 2u);
    EXPECT_EQ(archive.entries[0].name, u"main.dll");
    EXPECT_EQ(archive.entries[0].content, "MZ main");
    EXPECT_EQ(archive.entries[1].name, u"res\\data.txt");
    EXPECT_EQ(archive.entries[1].content, "data");
}

struct usage_case {
    // Also the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* label;
    std::vector<std::string> args;
    std::string problem;
};

void PrintTo(const usage_case& c, std::ostream* os) { *os << c.label; }

class command_usage : public archive_command, public ::testing::WithParamInterface<usage_case> {};

TEST_P(command_usage, is_status_2_with_the_usage_line) {
    const command_result r = run(GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tovras-archive: " + GetParam().problem + "\n" + usage_line);
    // Holds only because run() has already removed its two captures.
    EXPECT_EQ(files_below(dir), std::vector<std::string>{});
}

// The odd_pairs case has one whole pair and then a NAME without its FILE. 23 is just past the
// upper limit, and 2x must be refused whole, not read as 2.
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
                      usage_case{"unknown_option", {"--fast", "out.bin", "main.dll", "m"}, "unknown option --fast"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(archive_command, errors_are_status_1_with_one_line_and_no_output) {
    write_file(dir / "main.dll", "MZ");
    // The first pair is readable, so the failure comes from the second one and must still leave no
    // archive behind.
    const command_result missing = run({path("out.bin"), "main.dll", path("main.dll"), "x.dat", path("absent")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "tovras-archive: error: cannot read " + tovras::quote_path(dir / "absent") +
                               ": No such file or directory\n");

    const command_result refused = run({path("out.bin"), "..\\main.dll", path("main.dll")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "tovras-archive: error: invalid entry name \"..\\main.dll\": it has a \"..\" component\n");
    // Checked after both runs: the input is the sole file left, with neither an output nor a
    // temporary file beside it.
    EXPECT_EQ(files_below(dir), std::vector<std::string>{"main.dll"});
}

}  // namespace

// The packer writes only what it made: its temporary output is made under a
// name no one knows beforehand and only where nothing stands, so a link
// planted there is never followed; --extract moves its files into place
// without replacing what appeared at their names meanwhile, also where the
// file system refuses renameat2's RENAME_NOREPLACE. The system's calls are
// wrapped (wrapped_calls.h): a test fixes the next random name, or has a
// name appear at the moment of the move, or has the flag refused.
#include <gtest/gtest.h>

#include "pack_app.h"
#include "packer/command/pack_command.h"
#include "packer/readers/extraction.h"
#include "test_support.h"
#include "tests/support/label_name.h"
#include "wrapped_calls.h"

using namespace tovras_test;

namespace {

// The name that the number 0x0123456789abcdef gives the temporary output of `out`.
const uint64_t planted_number = 0x0123456789abcdefu;
fs::path temporary_name(const fs::path& out) { return out.string() + ".0123456789abcdef.tmp"; }

struct planted_case {
    const char* label;
    bool dangling;  // the link points to nothing
};

void PrintTo(const planted_case& c, std::ostream* os) { *os << c.label; }

class planted_link : public ::testing::TestWithParam<planted_case> {};

// The packer's first name is the planted one: it takes another, and what
// the link points to stays as it was (or absent).
TEST_P(planted_link, at_the_temporary_name_is_never_followed) {
    scratch s;
    make_app(s / "app", 1000);
    if (!GetParam().dangling) write_text(s / "target", "mine");
    fs::create_symlink(s / "target", temporary_name(s / "app.exe"));
    const wrap_guard guard;
    wrapped.fixed_numbers = 1;
    wrapped.number = planted_number;
    EXPECT_EQ(tovras::run_tovras_pack(pack_args(s / "app", s / "app.exe", {"--quiet", "--level", "1"})), 0);
    EXPECT_EQ(wrapped.fixed_numbers, 0) << "the planted name was tried";
    if (GetParam().dangling) {
        EXPECT_FALSE(fs::exists(s / "target"));
    } else {
        EXPECT_EQ(read_text(s / "target"), "mine");
    }
    EXPECT_EQ(fs::read_symlink(temporary_name(s / "app.exe")), s / "target");
    EXPECT_EQ(pack({"--list", (s / "app.exe").string()}).status, 0);
    EXPECT_EQ(list_dir(s.dir).size(), GetParam().dangling ? 3u : 4u) << "no temporary output left";
}

INSTANTIATE_TEST_SUITE_P(links, planted_link,
                         ::testing::Values(planted_case{"to_a_file", false}, planted_case{"dangling", true}),
                         label_name());

// Every name tried is taken: the pack fails and writes nothing.
TEST(temporary_output, a_name_taken_every_time_fails_the_pack_and_changes_nothing) {
    scratch s;
    make_app(s / "app", 1000);
    write_text(s / "target", "mine");
    fs::create_symlink(s / "target", temporary_name(s / "app.exe"));
    const wrap_guard guard;
    wrapped.fixed_numbers = 1000;
    wrapped.number = planted_number;
    testing::internal::CaptureStderr();
    const int status = tovras::run_tovras_pack(pack_args(s / "app", s / "app.exe", {"--quiet", "--level", "1"}));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "tovras-pack: error: " + (s / "app.exe").string() +
                       ": cannot be written (every temporary name tried beside it was taken)\n");
    EXPECT_EQ(read_text(s / "target"), "mine");
    EXPECT_EQ(list_dir(s.dir), (std::vector<std::string>{"app", "app.exe.0123456789abcdef.tmp", "target"}));
}

void pack_test_app(const scratch& s) {
    make_app(s / "app", 1000);
    ASSERT_EQ(pack(pack_args(s / "app", s / "app.exe", {"--quiet", "--level", "1"})).status, 0);
}

struct appearing_case {
    const char* label;
    bool dir_exists;         // an empty folder, else absent
    std::string appears;     // the name in the folder (or the folder's own) that appears before the move onto it
    std::string error;       // after "OUT: "
};

void PrintTo(const appearing_case& c, std::ostream* os) { *os << c.label; }

class extraction_move : public ::testing::TestWithParam<std::tuple<appearing_case, bool>> {};

// What appeared stays as it was and is all there is, in the folder and beside it.
TEST_P(extraction_move, never_replaces_a_name_that_appeared_during_the_extraction) {
    const auto& [c, refused] = GetParam();
    scratch s;
    pack_test_app(s);
    if (c.dir_exists) fs::create_directory(s / "out");
    const wrap_guard guard;
    wrapped.appears = c.appears;
    wrapped.refuse_noreplace = refused;
    tovras::extracted_totals totals;
    const tovras::pack_error error = tovras::extract_packed_archive(s / "app.exe", "app.exe", s / "out", "out", totals);
    EXPECT_EQ(error.text, "out: " + c.error);
    EXPECT_EQ(list_dir(s.dir), (std::vector<std::string>{"app", "app.exe", "out"}));
    const fs::path theirs = c.dir_exists ? s / "out" / c.appears : s / "out";
    EXPECT_EQ(read_text(theirs), "theirs");
    if (c.dir_exists) {
        EXPECT_EQ(list_dir(s / "out"), std::vector<std::string>{c.appears});
    }
}

INSTANTIATE_TEST_SUITE_P(
    names, extraction_move,
    ::testing::Combine(
        ::testing::Values(
            appearing_case{"a_file_in_the_empty_folder", true, "app.dll",
                           "app.dll appeared in it during the extraction; nothing was written"},
            appearing_case{"a_folder_name_in_the_empty_folder", true, "data",
                           "data appeared in it during the extraction; nothing was written"},
            appearing_case{"the_absent_folder_itself", false, "out",
                           "appeared during the extraction; nothing was written"}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<appearing_case, bool>>& info) {
        return std::string(std::get<0>(info.param).label) +
               (std::get<1>(info.param) ? "_flag_refused" : "_flag_taken");
    });

// Where the file system refuses the flag, files and folders still reach
// their place, by a link and by an empty folder replaced.
TEST(extraction_move, without_the_flag_still_gives_back_the_packed_folder) {
    scratch s;
    pack_test_app(s);
    fs::create_directory(s / "empty");
    const wrap_guard guard;
    wrapped.refuse_noreplace = true;
    for (const char* out : {"empty", "absent"}) {
        SCOPED_TRACE(out);
        tovras::extracted_totals totals;
        EXPECT_EQ(outcome(tovras::extract_packed_archive(s / "app.exe", "app.exe", s / out, out, totals)), "");
        EXPECT_EQ(files_below(s / out), files_below(s / "app"));
        for (const std::string& file : files_below(s / "app")) EXPECT_EQ(read_file(s / out / file), read_file(s / "app" / file));
    }
    EXPECT_GT(wrapped.moves, 0);
    EXPECT_EQ(list_dir(s.dir), (std::vector<std::string>{"absent", "app", "app.exe", "empty"}));
}

}  // namespace

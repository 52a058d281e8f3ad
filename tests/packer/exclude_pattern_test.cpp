// The patterns of --exclude against archive names: wildcards, folders,
// separators and letter case; and the patterns refused.
#include "packer/inputs/exclude_pattern.h"

#include <gtest/gtest.h>

#include "test_support.h"
#include "tests/support/label_name.h"

using namespace tovras_test;

namespace {

// Each pattern is parsed first and then tried against one archive name, or is expected to be
// refused while it is parsed. The two halves share one shape: a row of a table carries a label for
// the test's name and the strings to feed in, and a parameterized test runs once per row.
// exclude_match asks for a yes or no on a name, and exclude_refusal compares the whole error text.
// A new rule of the pattern language needs only a new row.
struct match_case {
    const char* label;
    const char* pattern;
    const char* name;  // an archive name, backslash separators
    bool excluded;     // the name or one of its folders matches
};

// GoogleTest finds this overload by the argument's type and prints a failing parameter with it;
// without it the struct would be shown as raw bytes.
void PrintTo(const match_case& c, std::ostream* os) { *os << c.label; }

class exclude_match : public ::testing::TestWithParam<match_case> {};

TEST_P(exclude_match, leaves_out_exactly_the_names_it_covers) {
    const match_case& c = GetParam();
    std::vector<tovras::exclude_pattern> patterns(1);
    // ASSERT rather than EXPECT: a refused pattern ends the test here, so a "not excluded" row
    // cannot pass merely because its pattern was never parsed.
    ASSERT_EQ(outcome(tovras::parse_exclude_pattern(c.pattern, patterns[0])), "");
    // excluding_pattern answers a pointer, null when no pattern covers the name. Comparing the
    // test for null with the flag checks both directions, so a pattern that covers too much fails
    // as surely as one that covers too little.
    EXPECT_EQ(tovras::excluding_pattern(patterns, c.name) != nullptr, c.excluded);
}

INSTANTIATE_TEST_SUITE_P(
    patterns, exclude_match,
    ::testing::Values(
        match_case{"plain_name", "notes.txt", "notes.txt", true},
        match_case{"plain_name_is_anchored_at_the_folder", "notes.txt", "doc\\notes.txt", false},
        match_case{"star_within_a_name", "*.pdb", "app.pdb", true},
        match_case{"star_stays_in_one_component", "*.pdb", "bin\\app.pdb", false},
        match_case{"star_does_not_cross_a_separator", "bin*pdb", "bin\\app.pdb", false},
        match_case{"star_matches_nothing", "app*.dll", "app.dll", true},
        match_case{"two_stars_in_a_name", "*test*", "my_tests.txt", true},
        match_case{"star_then_a_longer_tail", "*ab", "aab", true},
        match_case{"star_tail_missing", "*.dll", "app.dl", false},
        match_case{"question_mark_one_character", "v?.txt", "v1.txt", true},
        match_case{"question_mark_not_none", "v?.txt", "v.txt", false},
        match_case{"question_mark_not_two", "v?.txt", "v12.txt", false},
        match_case{"question_mark_takes_a_character_outside_ascii", "caf?", "caf\xC3\xA9", true},
        match_case{"question_mark_takes_a_surrogate_pair", "?.png", "\xF0\x9F\x99\x82.png", true},
        match_case{"double_star_any_depth", "**/*.pdb", "a\\b\\c\\app.pdb", true},
        match_case{"double_star_no_component", "**/*.pdb", "app.pdb", true},
        match_case{"double_star_in_the_middle", "a/**/z.txt", "a\\b\\c\\z.txt", true},
        match_case{"double_star_in_the_middle_none", "a/**/z.txt", "a\\z.txt", true},
        match_case{"double_star_other_folder", "a/**/z.txt", "b\\a\\z.txt", false},
        match_case{"double_star_alone_everything", "**", "x\\y", true},
        match_case{"double_star_twice", "**/**/x", "x", true},
        match_case{"folder_excludes_all_below", "tests", "tests\\data\\in.txt", true},
        match_case{"folder_name_is_not_a_prefix", "test", "tests\\in.txt", false},
        match_case{"folder_by_wildcard", "cache*", "cache-1\\blob", true},
        match_case{"trailing_double_star", "data/**", "data\\big.bin", true},
        match_case{"slash_and_backslash_alike", "lib\\*.dll", "lib\\helper.dll", true},
        match_case{"leading_and_doubled_separators_dropped", "/lib//./helper.dll", "lib\\helper.dll", true},
        match_case{"letter_case_ignored", "*.PDB", "App.pdb", true},
        match_case{"letter_case_outside_ascii", "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", true},
        match_case{"longer_pattern_than_name", "a/b/c", "a\\b", false}),
    label_name());

struct refused_case {
    const char* label;
    const char* pattern;
    const char* error;
};

void PrintTo(const refused_case& c, std::ostream* os) { *os << c.label; }

class exclude_refusal : public ::testing::TestWithParam<refused_case> {};

TEST_P(exclude_refusal, is_a_usage_error) {
    tovras::exclude_pattern pattern;
    // The message quotes the pattern as it was given, before separators or dots are dropped, so
    // "./." must come back unchanged.
    EXPECT_EQ(outcome(tovras::parse_exclude_pattern(GetParam().pattern, pattern)),
              std::string("usage: --exclude ") + GetParam().pattern + ": " + GetParam().error);
}

// Dropping separators and "." components leaves nothing of the first three patterns, hence their
// common message. A ".." is refused wherever it stands: "a/../x" is not reduced to "x".
INSTANTIATE_TEST_SUITE_P(
    patterns, exclude_refusal,
    ::testing::Values(refused_case{"empty", "", "the pattern names no file below DIR"},
                      refused_case{"only_separators", "/\\/", "the pattern names no file below DIR"},
                      refused_case{"only_dots", "./.", "the pattern names no file below DIR"},
                      refused_case{"parent", "../x", "a pattern names files below DIR, not \"..\""},
                      refused_case{"parent_later", "a/../x", "a pattern names files below DIR, not \"..\""},
                      refused_case{"not_utf8", "bad\xFF", "the pattern is not valid UTF-8"}),
    label_name());

}  // namespace

// The launcher's own splitting of its command line by CommandLineToArgvW's
// rules (the Wine test checks the same rules against the real function).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/command_line.h"
#include "tests/support/label_name.h"

namespace {

using namespace tovras_test;

// Splits a whole line as a caller of next_command_line_argument would and compares the pieces with
// the expected arguments. The first call passes true, which selects the rules for argument 0, and
// later calls pass false; the cursor carries the position from one call to the next. The table
// covers quotes, backslashes and blanks, and the last test covers the room given for an argument.
std::vector<std::u16string> split(const std::u16string& line) {
    std::vector<std::u16string> arguments;
    const char16_t* cursor = line.c_str();
    // No argument is longer than the line, so its length plus a terminator is room enough. The '?'
    // filling would show a missing terminator.
    std::u16string argument(line.size() + 1, u'?');
    // Argument 0 exists even for an empty line, where it is the empty string.
    EXPECT_EQ(next_command_line_argument(&cursor, true, argument.data(), argument.size()), split_step::argument);
    arguments.push_back(argument.c_str());
    while (next_command_line_argument(&cursor, false, argument.data(), argument.size()) == split_step::argument)
        arguments.push_back(argument.c_str());
    return arguments;
}

struct split_case {
    const char* label;
    std::u16string line;
    std::vector<std::u16string> arguments;
};

void PrintTo(const split_case& c, std::ostream* os) { *os << c.label; }

class command_line_split : public ::testing::TestWithParam<split_case> {};

TEST_P(command_line_split, gives_the_systems_arguments) {
    EXPECT_EQ(split(GetParam().line), GetParam().arguments);
}

// In the doubled quote inside quotes, "a""b c" d, the pair gives a literal quote and ends the
// quoting, so the blank after b separates; the quote after c then opens a new quoted part, which
// takes in the blank and d.
INSTANTIATE_TEST_SUITE_P(
    cases, command_line_split,
    ::testing::Values(
        split_case{"blanks_and_tabs_separate", u"app  a\t\tb ", {u"app", u"a", u"b"}},
        split_case{"quoted_program", u"\"C:\\My Apps\\app.exe\" x", {u"C:\\My Apps\\app.exe", u"x"}},
        // In argument 0 a backslash escapes nothing, and its closing quote ends it.
        split_case{"program_backslash_before_quote", u"\"C:\\dir\\\"x y", {u"C:\\dir\\", u"x", u"y"}},
        split_case{"program_unquoted_keeps_quotes", u"a\"b c", {u"a\"b", u"c"}},
        split_case{"empty_line", u"", {u""}},
        split_case{"program_after_a_blank_is_empty", u" app x", {u"", u"app", u"x"}},
        split_case{"empty_argument", u"app \"\" x", {u"app", u"", u"x"}},
        split_case{"quotes_join", u"app a\"b c\"d", {u"app", u"ab cd"}},
        // The runtime keeps quoting open after "" inside quotes; the system ends it.
        split_case{"doubled_quote_inside_quotes", u"app \"a\"\"b c\" d", {u"app", u"a\"b", u"c d"}},
        split_case{"doubled_quote_outside_quotes", u"app a\"\"b c", {u"app", u"ab", u"c"}},
        split_case{"odd_backslashes_make_a_literal_quote", u"app a\\\\\\\"b", {u"app", u"a\\\"b"}},
        split_case{"even_backslashes_before_a_quote_halve", u"app a\\\\\"b c\"", {u"app", u"a\\b c"}},
        split_case{"other_backslashes_stay", u"app a\\b\\\\ \\", {u"app", u"a\\b\\\\", u"\\"}},
        split_case{"unterminated_quote_runs_to_the_end", u"app \"a b", {u"app", u"a b"}},
        split_case{"line_feed_does_not_separate", u"app a\nb", {u"app", u"a\nb"}}),
    label_name());

TEST(command_line_split, an_argument_that_does_not_fit_its_room_is_too_long) {
    const char16_t line[] = u"app abcd";
    const char16_t* cursor = line;
    // Exactly "abcd" and its terminator.
    char16_t argument[5];
    ASSERT_EQ(next_command_line_argument(&cursor, true, argument, 5), split_step::argument);
    // Four units would hold the letters but not the terminator.
    EXPECT_EQ(next_command_line_argument(&cursor, false, argument, 4), split_step::too_long);
    // Back to the blank after "app", so the retry does not depend on where the failed call left
    // the cursor.
    cursor = line + 3;
    EXPECT_EQ(next_command_line_argument(&cursor, false, argument, 5), split_step::argument);
    EXPECT_EQ(std::u16string(argument), u"abcd");
    // Argument 0 has the same limit: five letters need six units.
    const char16_t* program = u"abcde";
    EXPECT_EQ(next_command_line_argument(&program, true, argument, 5), split_step::too_long);
}

}  // namespace

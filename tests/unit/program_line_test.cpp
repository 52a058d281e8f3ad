// The program's command line: its path quoted in place of argument 0, then
// the launcher's own line after its argument 0 exactly as received, so that
// the program's arguments are the launcher's; and the limit, judged before
// anything is unpacked as the line is built.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/command_line.h"
#include "launcher/control_state.h"
#include "launcher/program_line.h"
#include "paths/bounded_text.h"
#include "payload/payload_state.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

const std::u16string program = u"C:\\Temp\\onefile_4120_1\\my app.exe";

// The line split by the system's rules (CommandLineToArgvW's), as the
// launcher splits its own.
std::vector<std::u16string> split(const std::u16string& line) {
    std::vector<std::u16string> arguments;
    const char16_t* cursor = line.c_str();
    std::u16string argument(line.size() + 1, u'\0');
    for (bool program_argument = true;; program_argument = false) {
        split_step step = next_command_line_argument(&cursor, program_argument, argument.data(),
                                                     static_cast<uint32_t>(argument.size()));
        if (step != split_step::argument) break;
        arguments.push_back(argument.c_str());
    }
    return arguments;
}

struct program_line_case {
    const char* label;
    std::u16string received;    // the launcher's command line
    std::u16string after_path;  // the program's, after its quoted path
};

void PrintTo(const program_line_case& c, std::ostream* os) { *os << c.label; }

class program_line : public ::testing::TestWithParam<program_line_case> {};

TEST_P(program_line, is_the_quoted_path_then_the_rest_as_received_and_splits_to_the_same_arguments) {
    const program_line_case& c = GetParam();
    world().command_line = c.received;
    fake_outcome outcome = run_on_fake_world([] {
        build_program_command_line(program.c_str());
        return 0;
    });
    ASSERT_FALSE(outcome.exited) << outcome.stdout_text;
    const std::u16string built = control_state.child_command_line;
    EXPECT_EQ(utf8(built), utf8(u"\"" + program + u"\"" + c.after_path));
    // The program's argument 0 is its path; the others are the launcher's.
    std::vector<std::u16string> received = split(c.received), seen = split(built);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(utf8(seen[0]), utf8(program));
    received.erase(received.begin());
    seen.erase(seen.begin());
    EXPECT_EQ(seen, received);
}

INSTANTIATE_TEST_SUITE_P(
    cases, program_line,
    ::testing::Values(
        program_line_case{"plain_arguments", u"app x y", u" x y"},
        // Blanks, tabs and their number kept as written.
        program_line_case{"blanks_inside_quotes_and_between", u"app \"a b\"  c\td", u" \"a b\"  c\td"},
        program_line_case{"escaped_quotes", u"app a\\\"b \"c\\\"d\"", u" a\\\"b \"c\\\"d\""},
        program_line_case{"an_empty_argument", u"app \"\" x", u" \"\" x"},
        program_line_case{"a_quote_doubled_inside_quotes", u"app \"a\"\"b\"", u" \"a\"\"b\""},
        program_line_case{"backslash_runs", u"app a\\\\\\\\b\\\\ \"c d\\\\\\\\\" e\\\\\\\"f",
                          u" a\\\\\\\\b\\\\ \"c d\\\\\\\\\" e\\\\\\\"f"},
        program_line_case{"non_ascii", u"app Gr\u00FC\u00DFe \u65E5\u672C \U0001F600",
                          u" Gr\u00FC\u00DFe \u65E5\u672C \U0001F600"},
        program_line_case{"an_unterminated_quote", u"app \"a b", u" \"a b"},
        program_line_case{"trailing_blanks", u"app x  ", u" x  "},
        program_line_case{"blanks_alone", u"app   ", u"   "},
        program_line_case{"a_tab_after_argument_0", u"app\tx", u"\tx"},
        program_line_case{"no_arguments", u"app", u""},
        program_line_case{"argument_0_quoted", u"\"C:\\My Apps\\app.exe\" x", u" x"},
        program_line_case{"argument_0_quoted_and_empty", u"\"\" x", u" x"},
        // Nothing closes argument 0: the whole line is argument 0.
        program_line_case{"argument_0_never_closed", u"\"C:\\My Apps\\app.exe x y", u""},
        // Text right after the closing quote is an argument of its own: a
        // blank keeps the program's C runtime from taking it for more of
        // argument 0.
        program_line_case{"argument_0_followed_directly_by_text", u"\"app\"x y", u" x y"},
        program_line_case{"argument_0_followed_directly_by_a_quote", u"\"app\"\"a b\"", u" \"a b\""}),
    label_name());

// The limit, CreateProcessW's 32767 units with the terminator, judged from
// the folder and the record's name length before anything is unpacked, and
// again as the line is built: both agree at the boundary.
struct limit_case {
    const char* label;
    std::u16string received;
    bool fits;
};

void PrintTo(const limit_case& c, std::ostream* os) { *os << c.label; }

class program_line_limit : public ::testing::TestWithParam<limit_case> {};

const std::u16string folder = u"C:\\Temp\\onefile_4120_1";
const std::u16string name = u"my app.exe";
// The quoted path: 2 quotes, the folder, '\', the name.
const size_t quoted_units = 2 + folder.size() + 1 + name.size();
// What is left of the 32766 units of text after the quoted path.
const size_t rest_room = 32766 - quoted_units;

TEST_P(program_line_limit, is_the_same_judged_before_and_when_built) {
    const limit_case& c = GetParam();
    world().command_line = c.received;
    payload_state.program_record = {true, true, static_cast<uint32_t>(name.size())};
    const std::string failure =
        "Error, the command line would pass 32767 units with the program's path in place of argument 0.\n";
    fake_outcome judged = run_on_fake_world([] {
        require_program_line_fits(folder.c_str());
        return 0;
    });
    reset_world();
    world().command_line = c.received;
    fake_outcome built = run_on_fake_world([] {
        build_program_command_line((folder + u"\\" + name).c_str());
        return 0;
    });
    for (const fake_outcome& outcome : {judged, built}) {
        EXPECT_EQ(outcome.exited, !c.fits);
        EXPECT_EQ(outcome.status, c.fits ? 0 : 2);
        EXPECT_FALSE(outcome.quick);
        EXPECT_EQ(outcome.stdout_text, c.fits ? "" : failure);
        EXPECT_EQ(outcome.stderr_text, "");
    }
    if (c.fits) {
        EXPECT_EQ(text_length(control_state.child_command_line), 32766u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, program_line_limit,
    ::testing::Values(
        // "app" and the rest: the rest fills the room exactly, or one unit more.
        limit_case{"rest_exactly", u"app " + std::u16string(rest_room - 1, u'a'), true},
        limit_case{"rest_one_more", u"app " + std::u16string(rest_room, u'a'), false},
        // The blank put after a quoted argument 0 followed directly by text counts.
        limit_case{"separator_put_exactly", u"\"app\"" + std::u16string(rest_room - 1, u'a'), true},
        limit_case{"separator_put_one_more", u"\"app\"" + std::u16string(rest_room, u'a'), false}),
    label_name());

}  // namespace

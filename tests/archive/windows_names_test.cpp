// Names Windows cannot create, and near misses that it can.
#include <gtest/gtest.h>

#include "archive/archive_names.h"
#include "tests/archive/archive_test_support.h"
#include "tests/support/label_name.h"

namespace {

using namespace tovras_test;

// The expected error is the text without its kind. `name` is a C string, so a case here cannot
// hold a zero character.
struct component_case {
    const char* label;
    const char* name;
    std::string error;  // "" for a name Windows can create
};

// Keeps control characters and broken UTF-8 out of the test listing by showing the label.
void PrintTo(const component_case& c, std::ostream* os) { *os << c.label; }

class windows_component : public ::testing::TestWithParam<component_case> {};

// One test for both directions: the same comparison checks names that must pass and names that
// must be refused, so a rule made too strict fails as surely as one made too lax.
TEST_P(windows_component, is_refused_exactly_when_windows_cannot_create_it) {
    const component_case& c = GetParam();
    // The prefix is added only to a real error; "name: " with nothing after it would never equal
    // the "" of a success.
    EXPECT_EQ(outcome(tovras::check_windows_component(c.name)), c.error.empty() ? "" : "name: " + c.error);
}

// A device name counts only when it is the whole part before the first dot, so "CONSOLE.txt" and
// "con_file" pass. COM and LPT need exactly one digit: none, two or a letter make an ordinary
// name. The console names need the exact spelling with the dollar at the end, so "CONIN", "CON$"
// and "CONOUT$X" pass.
INSTANTIATE_TEST_SUITE_P(
    creatable, windows_component,
    ::testing::Values(component_case{"file", "app.dll", ""}, component_case{"device_name_prefix", "CONSOLE.txt", ""},
                      component_case{"device_name_and_underscore", "con_file", ""},
                      component_case{"nul_underscore", "nul_", ""}, component_case{"aux_dash", "aux-1", ""},
                      component_case{"com_two_digits", "COM10", ""}, component_case{"lpt_alone", "LPT", ""},
                      component_case{"com_alone", "COM", ""}, component_case{"com_letter", "COMA", ""},
                      component_case{"dots_inside", "a.b.c", ""}, component_case{"leading_dot", ".hidden", ""},
                      component_case{"latin_1", "caf\xC3\xA9.txt", ""},
                      component_case{"beyond_the_bmp", "\xF0\x9F\x99\x82", ""},
                      component_case{"inner_space", "with space.txt", ""}, component_case{"tilde", "x~1", ""},
                      component_case{"conin_without_dollar", "CONIN", ""}, component_case{"con_dollar", "CON$", ""},
                      component_case{"conout_dollar_inside", "CONOUT$X", ""}),
    label_name());

// Answers the refusal of a device name.
component_case device(const char* label, const char* name) {
    // The message quotes the whole component, extension included, not just the device part that
    // was recognized.
    return {label, name, std::string("the name \"") + name + "\" is a reserved device name on Windows"};
}

// The match ignores case, stops at the first dot and drops spaces before it: "NUL.tar.gz" and "NUL
// .txt" both come down to NUL. The superscript digits ¹, ² and ³, two bytes each in UTF-8, count
// as digits after COM and LPT.
INSTANTIATE_TEST_SUITE_P(
    device_names, windows_component,
    ::testing::Values(device("con", "CON"), device("con_lower", "con"), device("prn_mixed", "Prn"),
                      device("aux", "AUX"), device("nul", "nul"), device("nul_txt", "nul.txt"),
                      device("two_extensions", "NUL.tar.gz"), device("space_before_extension", "NUL .txt"),
                      device("com1", "COM1"), device("com9_lower", "com9"), device("com0", "COM0"),
                      device("lpt1_lower", "lpt1"), device("lpt9_log", "LPT9.log"),
                      device("com_superscript_1", "COM\xC2\xB9"), device("com_superscript_2", "com\xC2\xB2"),
                      device("lpt_superscript_3", "lpt\xC2\xB3.x"), device("lpt0", "LPT0"),
                      device("conin", "CONIN$"), device("conout_lower", "conout$"),
                      device("conin_mixed_with_extension", "ConIn$.txt"), device("conout_log", "CONOUT$.log")),
    label_name());

// The function takes a single component, so a backslash is refused, and "c:d" is reported for its
// colon and not as a drive, as a full entry name would be. Control characters are given by number
// and broken UTF-8 without the name, which keeps unprintable bytes out of the message. In
// control_01 the literal is split because "\x01b" would be read as the single character 0x1B.
INSTANTIATE_TEST_SUITE_P(
    characters_and_endings, windows_component,
    ::testing::Values(
        component_case{"trailing_dot", "a.", "the name \"a.\" ends with a dot, which Windows drops"},
        component_case{"dots_around", "..x..", "the name \"..x..\" ends with a dot, which Windows drops"},
        component_case{"trailing_space", "a ", "the name \"a \" ends with a space, which Windows drops"},
        component_case{"less_than", "a<b", "the name \"a<b\" holds the character <, which Windows does not allow"},
        component_case{"greater_than", "a>b", "the name \"a>b\" holds the character >, which Windows does not allow"},
        component_case{"colon", "c:d", "the name \"c:d\" holds the character :, which Windows does not allow"},
        component_case{"quote", "say\"hi\"",
                       "the name \"say\"hi\"\" holds the character \", which Windows does not allow"},
        component_case{"bar", "a|b", "the name \"a|b\" holds the character |, which Windows does not allow"},
        component_case{"question_mark", "what?",
                       "the name \"what?\" holds the character ?, which Windows does not allow"},
        component_case{"star", "*.txt", "the name \"*.txt\" holds the character *, which Windows does not allow"},
        component_case{"control_01", "a\x01" "b",
                       "the name holds a control character (0x01), which Windows does not allow"},
        component_case{"tab", "tab\there", "the name holds a control character (0x09), which Windows does not allow"},
        component_case{"control_1f", "end\x1F",
                       "the name holds a control character (0x1F), which Windows does not allow"},
        component_case{"backslash", "a\\b", "the name \"a\\b\" holds a backslash, the archive's separator"},
        component_case{"byte_ff", "bad\xFF", "the name is not valid UTF-8"},
        component_case{"overlong_slash", "\xC0\xAF", "the name is not valid UTF-8"},
        component_case{"surrogate", "\xED\xA0\x80", "the name is not valid UTF-8"},
        component_case{"cut_short", "cut\xE2\x82", "the name is not valid UTF-8"}),
    label_name());

}  // namespace

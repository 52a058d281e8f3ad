// Extended-length paths: which paths take the "\\?\" form and how, and the
// paths that keep their plain form because the system would rewrite them.
#include <gtest/gtest.h>

#include <string>

#include "platform/extended_path.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

// One path and what becomes of it. A row that keeps its plain form repeats path in extended, so
// the output text is compared in either case.
struct form_case {
    const char* label;
    std::u16string path;
    std::u16string extended;  // what os_extended_path writes
    bool is_extended;
};

// googletest finds this overload through the argument's namespace and prints the label; without it
// a failing row would be shown as raw bytes.
void PrintTo(const form_case& c, std::ostream* os) { *os << c.label; }

class extended_form : public ::testing::TestWithParam<form_case> {};

TEST_P(extended_form, is_written_as_the_system_takes_it) {
    const form_case& c = GetParam();
    // The longest result in the table has 27 units plus a terminator, so capacity decides no row
    // here; the test below covers that.
    char16_t output[64];
    uint32_t length = os_extended_path(c.path.c_str(), output, 64);
    EXPECT_EQ(utf8(output), utf8(c.extended));
    EXPECT_EQ(length, c.extended.size());
    EXPECT_EQ(os_extended_form_of(c.path.c_str()).extended, c.is_extended);
}

// A UNC path trades its two leading backslashes for \\?\UNC\, so \\server\share grows from 14
// units to 20, while a drive path gains just the 4 units of \\?\. A device name counts as a whole
// component up to its extension, blanks before the dot ignored: com1.txt and aux .log stay plain,
// nul1 and com10 are extended.
INSTANTIATE_TEST_SUITE_P(
    cases, extended_form,
    ::testing::Values(
        form_case{"drive_path", u"C:\\Temp\\onefile_1_2", u"\\\\?\\C:\\Temp\\onefile_1_2", true},
        form_case{"lower_case_drive", u"z:\\a", u"\\\\?\\z:\\a", true},
        form_case{"unc_path", u"\\\\server\\share\\t\\x", u"\\\\?\\UNC\\server\\share\\t\\x", true},
        form_case{"unc_share_itself", u"\\\\server\\share", u"\\\\?\\UNC\\server\\share", true},
        form_case{"already_extended", u"\\\\?\\C:\\a", u"\\\\?\\C:\\a", true},
        form_case{"already_extended_unc", u"\\\\?\\UNC\\s\\h\\a", u"\\\\?\\UNC\\s\\h\\a", true},
        form_case{"names_with_inner_dots_and_blanks", u"C:\\a b\\.x\\c.d", u"\\\\?\\C:\\a b\\.x\\c.d", true},
        form_case{"device_name_inside_a_longer_name", u"C:\\t\\console\\nul1\\com10",
                  u"\\\\?\\C:\\t\\console\\nul1\\com10", true},
        form_case{"relative", u"onefile_1_2\\a", u"onefile_1_2\\a", false},
        form_case{"drive_relative", u"C:onefile", u"C:onefile", false},
        form_case{"rooted_without_drive", u"\\Temp\\x", u"\\Temp\\x", false},
        form_case{"drive_root", u"C:\\", u"C:\\", false},
        form_case{"device_path", u"\\\\.\\pipe\\x", u"\\\\.\\pipe\\x", false},
        form_case{"unc_server_only", u"\\\\server", u"\\\\server", false},
        form_case{"unc_empty_share", u"\\\\server\\", u"\\\\server\\", false},
        form_case{"forward_slash", u"C:\\t/x", u"C:\\t/x", false},
        form_case{"dot_component", u"C:\\t\\.\\x", u"C:\\t\\.\\x", false},
        form_case{"dot_dot_component", u"C:\\t\\..\\x", u"C:\\t\\..\\x", false},
        form_case{"empty_component", u"C:\\t\\\\x", u"C:\\t\\\\x", false},
        form_case{"trailing_backslash", u"C:\\t\\", u"C:\\t\\", false},
        form_case{"component_ending_in_a_dot", u"C:\\t.\\x", u"C:\\t.\\x", false},
        form_case{"component_ending_in_a_blank", u"C:\\t \\x", u"C:\\t \\x", false},
        form_case{"device_name", u"C:\\t\\NUL", u"C:\\t\\NUL", false},
        form_case{"device_name_with_extension", u"C:\\t\\com1.txt", u"C:\\t\\com1.txt", false},
        form_case{"device_name_with_blanks", u"C:\\t\\aux .log", u"C:\\t\\aux .log", false},
        form_case{"unc_dot_dot", u"\\\\server\\share\\..\\x", u"\\\\server\\share\\..\\x", false}),
    label_name());

TEST(extended_path, a_form_that_does_not_fit_leaves_the_output_empty) {
    const std::u16string path = u"C:\\abcdef";  // 9 units, 13 in extended form
    char16_t output[16];
    // The capacity includes the terminator: 13 units hold the text but not its end, and 14 are the
    // least that work.
    EXPECT_EQ(os_extended_path(path.c_str(), output, 13), 0u);  // no room for the terminator
    EXPECT_EQ(output[0], 0);
    EXPECT_EQ(os_extended_path(path.c_str(), output, 14), 13u);
    EXPECT_EQ(utf8(output), "\\\\?\\C:\\abcdef");
    // The UNC prefix adds six units instead of four, so the least capacity is 16 here.
    const std::u16string unc = u"\\\\s\\h\\abc";  // 9 units, 15 in extended form
    EXPECT_EQ(os_extended_path(unc.c_str(), output, 15), 0u);
    EXPECT_EQ(os_extended_path(unc.c_str(), output, 16), 15u);
    // Capacity 0 leaves no unit even for a terminator, so just the returned length is checked.
    EXPECT_EQ(os_extended_path(unc.c_str(), output, 0), 0u);
}

}  // namespace

// The small rules of path text that the launcher's layers share: where the
// directory part ends, the own executable's path, ASCII letters compared.
#include <gtest/gtest.h>

#include <string>

#include "platform/path_text.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

struct directory_case {
    const char* label;
    std::u16string path;
    std::u16string directory;  // what keep_directory_part leaves
    bool cut;
};

void PrintTo(const directory_case& c, std::ostream* os) { *os << c.label; }

class directory_part : public ::testing::TestWithParam<directory_case> {};

TEST_P(directory_part, ends_at_the_last_backslash) {
    const directory_case& c = GetParam();
    std::u16string text = c.path;
    const char16_t* last = last_backslash(text.c_str());
    EXPECT_EQ(keep_directory_part(text.data()), c.cut);
    EXPECT_EQ(utf8(text.c_str()), utf8(c.directory));
    if (c.cut) EXPECT_EQ(last - text.c_str(), static_cast<std::ptrdiff_t>(c.directory.size()));
    else EXPECT_EQ(last, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    cases, directory_part,
    ::testing::Values(directory_case{"file_in_folders", u"C:\\Tools\\bin\\app.exe", u"C:\\Tools\\bin", true},
                      directory_case{"drive_root", u"C:\\app.exe", u"C:", true},
                      directory_case{"unc", u"\\\\server\\share\\app.exe", u"\\\\server\\share", true},
                      directory_case{"trailing_backslash", u"C:\\Tools\\", u"C:\\Tools", true},
                      directory_case{"leading_backslash_only", u"\\app.exe", u"", true},
                      directory_case{"forward_slashes_do_not_count", u"C:/Tools/app.exe", u"C:/Tools/app.exe", false},
                      directory_case{"bare_name", u"app.exe", u"app.exe", false},
                      directory_case{"empty", u"", u"", false}),
    label_name());

// A failed call leaves no stale text behind for the caller to take as a path.
TEST(own_module_path, is_the_system_s_answer_or_empty) {
    world().module_path = u"C:\\Tools\\app.exe";
    char16_t buffer[64] = u"stale text";
    EXPECT_EQ(fetch_own_module_path(buffer, 64), 16u);
    EXPECT_EQ(utf8(buffer), "C:\\Tools\\app.exe");

    std::u16string stale = u"stale text";
    stale.copy(buffer, stale.size() + 1);
    fail_call("GetModuleFileNameW", 2, 5);
    EXPECT_EQ(fetch_own_module_path(buffer, 64), 0u);
    EXPECT_EQ(utf8(buffer), "");
}

TEST(ascii_upper, changes_only_ascii_lower_case_letters) {
    EXPECT_EQ(ascii_upper(u'a'), u'A');
    EXPECT_EQ(ascii_upper(u'z'), u'Z');
    EXPECT_EQ(ascii_upper(u'A'), u'A');
    EXPECT_EQ(ascii_upper(u'`'), u'`');  // just below 'a'
    EXPECT_EQ(ascii_upper(u'{'), u'{');  // just above 'z'
    EXPECT_EQ(ascii_upper(u'\u00e9'), u'\u00e9');  // é: the system's ASCII rule leaves it
    EXPECT_EQ(ascii_upper(u'\u0161'), u'\u0161');  // its low byte is 'a': a rule by bytes would change it
}

}  // namespace

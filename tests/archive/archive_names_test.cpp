// Entry names: the ones refused before a byte is written, the ones carried,
// their UTF-16 form, and the case folding that finds Windows' collisions.
#include <gtest/gtest.h>

#include <locale>     // std::locale, std::use_facet
#include <stdexcept>  // std::runtime_error

#include "archive/archive_names.h"
#include "archive/archive_writer.h"
#include "archive/unicode.h"
#include "payload/archive_format.h"
#include "tests/archive/archive_test_support.h"
#include "tests/support/files.h"
#include "tests/support/label_name.h"
#include "tests/support/scratch.h"

namespace {

using tovras::archive_entry;
using namespace tovras_test;

// The names become archive entries in the order listed, so a case can pin which of several names
// is reported. The message leaves out the "name: " prefix, which the test adds.
struct refusal_case {
    const char* label;
    std::vector<std::string> names;
    std::string message;  // "{FILE}" stands for the quoted path of the first source
};

// gtest finds this through the argument's type and prints the label; without it a failing case
// would be shown as a dump of the struct's raw bytes.
void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.label; }

// Joins the scratch directory with a parameter. WithParamInterface is used because scratch_test
// already supplies the test base, which TestWithParam would bring in a second time.
class name_refusal : public scratch_test, public ::testing::WithParamInterface<refusal_case> {};

// Sends one list of names through check_archive_names and then through write_archive_file, and
// expects the same text from both. The writer must therefore refuse names by the same rules and in
// the same order as the check that can be called alone.
TEST_P(name_refusal, names_the_entry_and_writes_nothing) {
    const refusal_case& c = GetParam();
    std::vector<archive_entry> entries;
    for (size_t i = 0; i < c.names.size(); ++i) {
        // Sources are named by index, not by entry name: an empty name or one with a zero
        // character could not be a file here, and two equal names would share one file. All of
        // them exist, so a source that cannot be read is not the cause of a failure.
        const std::filesystem::path source = dir / "src" / std::to_string(i);
        write_file(source, "content");
        entries.push_back({c.names[i], source});
    }
    // outcome() puts the kind in front of the text, so a refusal with the right words but another
    // kind still fails.
    std::string expected = "name: " + c.message;
    // The scratch path is known only at run time, hence the placeholder. 6 is the length of
    // "{FILE}", and one occurrence is replaced, always with the first entry's source.
    if (const size_t at = expected.find("{FILE}"); at != std::string::npos)
        expected.replace(at, 6, tovras::quote_path(entries[0].source));

    EXPECT_EQ(outcome(tovras::check_archive_names(entries)), expected);
    // The directory exists before the call, so the empty listing below shows that the writer left
    // nothing there, not that it had nowhere to write.
    std::filesystem::create_directories(dir / "out");
    tovras::archive_settings settings;
    // A level within 1 to 22, so that the settings failure cannot take the place of the name
    // failure.
    settings.level = 1;
    EXPECT_EQ(outcome(tovras::write_archive_file(entries, settings, dir / "out" / "archive.bin")), expected);
    EXPECT_TRUE(files_below(dir / "out").empty());
}

// An ASCII letter is one byte and one UTF-16 unit, so here the byte count and the unit count
// agree.
std::string long_name(size_t units) { return std::string(units, 'x'); }

// Counts repetitions of the whole text, not bytes: a four-byte character repeated 3 times gives 12
// bytes but 6 UTF-16 units.
std::string repeated(const std::string& text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += text;
    return out;
}

// Where a name breaks two rules, the expected text fixes which one wins: a lone backslash "begins
// with" one, and "C:" is a drive designator while "a.txt:s" holds a forbidden character. The
// zero_character case passes a length of 3, since a string built from the bare literal would end
// at the zero. The surrogate case relies on archive_name_max_units being odd: with a limit of 7,
// (7 + 1) / 2 = 4 characters make 8 units, one too many, but with a limit of 8 the same formula
// gives 4 characters and 8 units, which would fit.
INSTANTIATE_TEST_SUITE_P(
    single_names, name_refusal,
    ::testing::Values(
        refusal_case{"empty", {""}, "invalid entry name \"\" (file {FILE}): it is empty"},
        refusal_case{"leading_backslash", {"\\a.dll"}, "invalid entry name \"\\a.dll\": it begins with a backslash"},
        refusal_case{"trailing_backslash", {"lib\\"}, "invalid entry name \"lib\\\": it ends with a backslash"},
        refusal_case{"only_a_backslash", {"\\"}, "invalid entry name \"\\\": it begins with a backslash"},
        refusal_case{"empty_component", {"a\\\\b"}, "invalid entry name \"a\\\\b\": it has an empty component"},
        refusal_case{"dot", {"a\\.\\b"}, "invalid entry name \"a\\.\\b\": it has a \".\" component"},
        refusal_case{"dot_alone", {"."}, "invalid entry name \".\": it has a \".\" component"},
        refusal_case{"dot_dot", {"..\\b"}, "invalid entry name \"..\\b\": it has a \"..\" component"},
        refusal_case{"dot_dot_last", {"a\\.."}, "invalid entry name \"a\\..\": it has a \"..\" component"},
        refusal_case{"drive", {"C:"}, "invalid entry name \"C:\": it has a drive designator"},
        refusal_case{"drive_relative", {"C:x.dll"}, "invalid entry name \"C:x.dll\": it has a drive designator"},
        refusal_case{"drive_inside", {"lib\\d:x"}, "invalid entry name \"lib\\d:x\": it has a drive designator"},
        // What the launcher refuses to join to its directory, since Win32 would lead it elsewhere.
        refusal_case{"slash", {"lib/a.dll"},
                     "invalid entry name \"lib/a.dll\": it holds a \"/\", which Windows takes for a separator: "
                     "separate with \"\\\""},
        refusal_case{"leading_slash", {"/a.dll"}, "invalid entry name \"/a.dll\": it begins with a separator"},
        refusal_case{"stream", {"a.txt:s"},
                     "invalid entry name \"a.txt:s\": the name \"a.txt:s\" holds the character :, which Windows does "
                     "not allow"},
        refusal_case{"device", {"lib\\nul.txt"},
                     "invalid entry name \"lib\\nul.txt\": the name \"nul.txt\" is a reserved device name on Windows"},
        refusal_case{"trailing_dot", {"lib.\\a"},
                     "invalid entry name \"lib.\\a\": the name \"lib.\" ends with a dot, which Windows drops"},
        refusal_case{"zero_character", {std::string("a\0b", 3)},
                     "invalid entry name \"a\\x00b\": it holds a zero character"},
        refusal_case{"too_long", {long_name(archive_name_max_units + 1)},
                     "invalid entry name \"" + long_name(archive_name_max_units + 1) + "\": it is " +
                         std::to_string(archive_name_max_units + 1) + " UTF-16 units long, more than " +
                         std::to_string(archive_name_max_units)},
        // Characters beyond U+FFFF are two units each.
        refusal_case{"too_long_in_surrogates", {repeated("\xF0\x9D\x84\x9E", (archive_name_max_units + 1) / 2)},
                     "invalid entry name \"" + repeated("\xF0\x9D\x84\x9E", (archive_name_max_units + 1) / 2) +
                         "\": it is " + std::to_string(archive_name_max_units + 1) + " UTF-16 units long, more than " +
                         std::to_string(archive_name_max_units)},
        refusal_case{"first_bad_name_of_several", {"main.dll", "a\\..\\b", "\\c"},
                     "invalid entry name \"a\\..\\b\": it has a \"..\" component"}),
    label_name());

// A lax decoder would turn C0 AF and E0 80 AF into "/", ED A0 80 into the surrogate U+D800 and F4
// 90 80 80 into U+110000. The messages show the bad bytes as \x escapes, so the text itself stays
// readable. In cut_short the complete C3 A9 is kept as é and only the lone C3 after it is escaped.
INSTANTIATE_TEST_SUITE_P(
    not_utf8, name_refusal,
    ::testing::Values(
        refusal_case{"overlong_two_bytes", {"\xC0\xAF"}, "invalid entry name \"\\xC0\\xAF\": it is not valid UTF-8"},
        refusal_case{"overlong_three_bytes", {"a\xE0\x80\xAF"},
                     "invalid entry name \"a\\xE0\\x80\\xAF\": it is not valid UTF-8"},
        refusal_case{"overlong_four_bytes", {"\xF0\x8F\xBF\xBF"},
                     "invalid entry name \"\\xF0\\x8F\\xBF\\xBF\": it is not valid UTF-8"},
        refusal_case{"encoded_surrogate", {"\xED\xA0\x80"},
                     "invalid entry name \"\\xED\\xA0\\x80\": it is not valid UTF-8"},
        refusal_case{"above_10FFFF", {"\xF4\x90\x80\x80"},
                     "invalid entry name \"\\xF4\\x90\\x80\\x80\": it is not valid UTF-8"},
        refusal_case{"byte_F5", {"\xF5\x80\x80\x80"},
                     "invalid entry name \"\\xF5\\x80\\x80\\x80\": it is not valid UTF-8"},
        refusal_case{"byte_FF", {"x\xFF"}, "invalid entry name \"x\\xFF\": it is not valid UTF-8"},
        refusal_case{"stray_continuation", {"\x80.dll"}, "invalid entry name \"\\x80.dll\": it is not valid UTF-8"},
        refusal_case{"cut_short", {"\xC3\xA9\xC3"}, "invalid entry name \"\xC3\xA9\\xC3\": it is not valid UTF-8"}),
    label_name());

// Names that differ in case are reported in the order given, not sorted: the small Deseret letter
// comes first although its bytes sort last. In a clash of file and directory the file is named
// first, even when it is listed last, as "lib\Sub" is. The directory part is compared without
// regard to case too. Σ and ς meet only through their uppercase, U+03A3; lowercasing would give σ
// and ς and miss the pair.
INSTANTIATE_TEST_SUITE_P(
    pairs, name_refusal,
    ::testing::Values(
        refusal_case{"same_name", {"main.dll", "a.txt", "a.txt"}, "entry name \"a.txt\" is given twice"},
        refusal_case{"ascii_case", {"main.dll", "Lib\\A.TXT", "lib\\a.txt"},
                     "entry names \"Lib\\A.TXT\" and \"lib\\a.txt\" differ only in letter case, which Windows takes "
                     "for the same file"},
        refusal_case{"latin_1", {"\xC3\x89.txt", "\xC3\xA9.txt"},  // É, é
                     "entry names \"\xC3\x89.txt\" and \"\xC3\xA9.txt\" differ only in letter case, which Windows "
                     "takes for the same file"},
        refusal_case{"final_sigma", {"\xCE\xA3", "\xCF\x82"},  // Σ, ς
                     "entry names \"\xCE\xA3\" and \"\xCF\x82\" differ only in letter case, which Windows takes for "
                     "the same file"},
        refusal_case{"beyond_the_bmp", {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},  // Deseret U+10428, U+10400
                     "entry names \"\xF0\x90\x90\xA8\" and \"\xF0\x90\x90\x80\" differ only in letter case, which "
                     "Windows takes for the same file"},
        refusal_case{"file_and_directory", {"main.dll", "lib", "LIB\\x.dll"},
                     "entry name \"lib\" is also a directory of entry name \"LIB\\x.dll\""},
        refusal_case{"directory_then_file", {"main.dll", "lib\\sub\\x.dll", "lib\\Sub"},
                     "entry name \"lib\\Sub\" is also a directory of entry name \"lib\\sub\\x.dll\""}),
    label_name());

// A name that must be accepted, so no message is needed.
struct carried_case {
    const char* label;
    std::string name;
};

void PrintTo(const carried_case& c, std::ostream* os) { *os << c.label; }

// Needs no scratch directory, since the check takes a name alone and no file.
class carried_name : public ::testing::TestWithParam<carried_case> {};

// Calls the check for a single name, so clashes between entries play no part here.
TEST_P(carried_name, passes) { EXPECT_EQ(outcome(tovras::check_archive_name(GetParam().name)), ""); }

// Near misses of the refusals: dots count only as a whole component or at its end, so "a..b" and
// "..x" pass, and "C" is no drive without its colon. U+FFFD is an ordinary character in the input
// and must not be mistaken for the mark of a failed decoding. The last case again needs an odd
// limit: with 7, three pairs and "x" make exactly 7 units.
INSTANTIATE_TEST_SUITE_P(
    names, carried_name,
    ::testing::Values(carried_case{"one_letter", "a"}, carried_case{"file", "main.dll"},
                      carried_case{"nested", "lib\\sub\\file.txt"}, carried_case{"leading_dot", ".x"},
                      carried_case{"inner_dots", "a..b"}, carried_case{"leading_dots", "..x"},
                      carried_case{"drive_letter_alone", "C"}, carried_case{"latin_1", "\xC3\xA9"},
                      carried_case{"beyond_the_bmp", "\xF0\x9D\x84\x9E"},
                      carried_case{"euro_and_replacement", "\xE2\x82\xAC\\\xEF\xBF\xBD"},
                      carried_case{"drive_letter_last", "x\\C"},
                      carried_case{"longest", long_name(archive_name_max_units)},
                      // One unit short of the limit in surrogate pairs, then one more unit.
                      carried_case{"longest_in_surrogates",
                                   repeated("\xF0\x9D\x84\x9E", archive_name_max_units / 2) + "x"}),
    label_name());

// "lib.dll" stands beside the directory "lib" to show that a shared beginning is no clash unless a
// separator follows it.
TEST(archive_names, one_directory_in_two_spellings_and_sharp_s_are_no_conflict) {
    // Both files land in the one directory. ß has no simple uppercase, and
    // Windows keeps "ß" and "SS" apart.
    const std::vector<archive_entry> distinct = {{"main.dll", "m"}, {"Lib\\a.dll", "a"}, {"lib\\b.dll", "b"},
                                                 {"\xC3\x9F", "s"}, {"SS", "t"}, {"lib.dll", "l"}};
    // The sources named here are not created by the test, so the check has to decide from the
    // names alone.
    EXPECT_EQ(outcome(tovras::check_archive_names(distinct)), "");
}

// The units are spelled out as numbers, so the expected value does not come from the conversion
// being tested.
struct utf16_case {
    const char* label;
    std::string utf8;
    std::u16string units;
};

void PrintTo(const utf16_case& c, std::ostream* os) { *os << c.label; }

// The fixture has the same name as the function it tests. Inside the test body the bare name means
// the class, so the call must be written with tovras::.
class utf8_to_utf16 : public ::testing::TestWithParam<utf16_case> {};

TEST_P(utf8_to_utf16, gives_the_units_of_each_character) {
    std::u16string units;
    // A refused conversion ends the case here, before the units are compared.
    ASSERT_TRUE(tovras::utf8_to_utf16(GetParam().utf8, units));
    EXPECT_EQ(units, GetParam().units);
}

// The values sit on both sides of each change in UTF-8 length (7F/80, 7FF/800, FFFF/10000) and of
// the surrogate gap (D7FF/E000), with the highest code point last. For U+1D11E, subtracting
// 0x10000 leaves 0xD11E; its upper bits 0x34 give D800 + 34 = D834 and its lower ten bits 0x11E
// give DC00 + 11E = DD1E.
INSTANTIATE_TEST_SUITE_P(
    boundaries, utf8_to_utf16,
    ::testing::Values(utf16_case{"ascii", "a\\b", u"a\\b"}, utf16_case{"U_007F", "\x7F", {char16_t(0x7F)}},
                      utf16_case{"U_0080", "\xC2\x80", {char16_t(0x80)}},
                      utf16_case{"U_07FF", "\xDF\xBF", {char16_t(0x7FF)}},
                      utf16_case{"U_0800", "\xE0\xA0\x80", {char16_t(0x800)}},
                      utf16_case{"U_D7FF", "\xED\x9F\xBF", {char16_t(0xD7FF)}},
                      utf16_case{"U_E000", "\xEE\x80\x80", {char16_t(0xE000)}},
                      utf16_case{"U_FFFF", "\xEF\xBF\xBF", {char16_t(0xFFFF)}},
                      utf16_case{"U_10000", "\xF0\x90\x80\x80", {char16_t(0xD800), char16_t(0xDC00)}},
                      utf16_case{"U_1D11E", "x\xF0\x9D\x84\x9Ey", {u'x', char16_t(0xD834), char16_t(0xDD1E), u'y'}},
                      utf16_case{"U_10FFFF", "\xF4\x8F\xBF\xBF", {char16_t(0xDBFF), char16_t(0xDFFF)}}),
    label_name());

// The table is generated from the C library's C.UTF-8 locale; this holds it
// to that source for every code point.
TEST(case_folding, matches_the_c_library_for_every_code_point) {
    // Declared outside the try block because the facet taken from it below is a reference, valid
    // only while a locale holds the facet.
    std::locale utf8;
    try {
        // The constructor throws std::runtime_error for a locale the system does not have, which
        // makes the test skip instead of fail.
        utf8 = std::locale("C.UTF-8");
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "no C.UTF-8 locale on this machine";
    }
    const auto& ctype = std::use_facet<std::ctype<wchar_t>>(utf8);
    int mismatches = 0;
    // 0x110000 is one past the last code point, U+10FFFF.
    for (char32_t c = 0; c < 0x110000; ++c) {
        // Surrogates are not characters, so there is no case mapping to compare.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        // The cast needs a 32-bit wchar_t, as on Linux; a 16-bit one would cut U+10428 down to
        // 0x0428.
        const auto expected = static_cast<char32_t>(ctype.toupper(static_cast<wchar_t>(c)));
        // The count goes up only on a difference, and the first five are described. A wholly wrong
        // table thus gives a few lines and a total, not thousands of failures.
        if (tovras::simple_uppercase(c) != expected && ++mismatches <= 5)
            ADD_FAILURE() << std::hex << "U+" << static_cast<uint32_t>(c) << " gives U+"
                          << static_cast<uint32_t>(tovras::simple_uppercase(c)) << ", not U+"
                          << static_cast<uint32_t>(expected);
    }
    EXPECT_EQ(mismatches, 0);
}

// U+10428 less 0x10000 is 0x428, which makes the pair D801 DC28; its capital, U+10400, is D801
// DC00. Only the second unit changes, and folding unit by unit would miss it, as a surrogate alone
// has no uppercase.
TEST(case_folding, folds_surrogate_pairs_as_one_character) {
    const std::u16string small_deseret = {char16_t(0xD801), char16_t(0xDC28)};  // U+10428
    const std::u16string capital_deseret = {char16_t(0xD801), char16_t(0xDC00)};  // U+10400
    // The letters on either side show that the position after a pair is right: é must still be
    // reached and folded.
    EXPECT_EQ(tovras::fold_case(u"a" + small_deseret + u"\u00E9"), u"A" + capital_deseret + u"\u00C9");
    // A lone surrogate cannot come from UTF-8 but must not be lost.
    EXPECT_EQ(tovras::fold_case(std::u16string{char16_t(0xDC28), u'b'}), (std::u16string{char16_t(0xDC28), u'B'}));
}

}  // namespace

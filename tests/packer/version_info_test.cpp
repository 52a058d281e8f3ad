// Version information: the block format read from what windres wrote and
// written back, damaged blocks refused with their place, and the packed
// executable's fields as each option sets them, read back with wrestool.
#include <algorithm>  // std::search

#include <gtest/gtest.h>

#include "archive/unicode.h"
#include "pack_app.h"
#include "packer/carried/version_resource.h"
#include "pe/byte_io.h"
#include "pe/version_info.h"
#include "test_support.h"
#include "tests/support/label_name.h"

using namespace tovras_test;

namespace {

// Answers the RT_VERSION resource of `image` as wrestool extracts it.
std::vector<uint8_t> extracted_version(const fs::path& image) {
    const std::string bytes = extracted_resource(image, 16);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Answers every string of `info` as "table/key=value" lines, UTF-8, and its
// fixed part's versions and file type.
std::string describe(const tovras::version_info& info) {
    // A version packs four 16-bit parts into one number, the first part highest:
    // 0x0003000100040001 becomes 3.1.4.1.
    auto parts = [](uint64_t v) {
        return std::to_string(v >> 48) + "." + std::to_string((v >> 32) & 0xFFFF) + "." +
               std::to_string((v >> 16) & 0xFFFF) + "." + std::to_string(v & 0xFFFF);
    };
    std::string text = "file " + parts(info.file_version) + ", product " + parts(info.product_version) + ", type " +
                       std::to_string(info.file_type) + "\n";
    // Four digits of language, four of code page and the closing NUL take 9 of the 16 bytes;
    // language 0x0407 with code page 1200 (0x04B0) reads 040704B0.
    char code[16];
    for (const tovras::version_string_table& t : info.tables) {
        std::snprintf(code, sizeof code, "%04X%04X", t.language, t.codepage);
        // Tables and strings are written in the order they are stored, so comparing the text
        // compares their order as well as their values.
        for (const auto& [key, value] : t.strings)
            text += std::string(code) + "/" + tovras::utf16_to_utf8(key) + "=" + tovras::utf16_to_utf8(value) + "\n";
    }
    return text;
}

// What describe() gives for fixture_versioned.dll. copied() edits this text by searching for its
// keys and line ends, so a key renamed or removed here must be changed there and in the option
// cases too. Type 2 is a DLL, and 0407 is German.
const std::string windres_fixture =
    "file 3.1.4.1, product 3.1.0.0, type 2\n"
    "040704B0/CompanyName=Fixture Works\n"
    "040704B0/FileDescription=Fixture library\n"
    "040704B0/FileVersion=3.1.4.1\n"
    "040704B0/InternalName=versioned\n"
    "040704B0/LegalCopyright=Copyright 2026 Fixture Works\n"
    "040704B0/OriginalFilename=versioned.dll\n"
    "040704B0/ProductName=Fixture Product\n"
    "040704B0/ProductVersion=3.1\n";

TEST(version_info, reads_what_windres_wrote_and_writes_it_back_as_it_was) {
    ASSERT_STRNE(TOOL_WRESTOOL, "") << "wrestool (icoutils) is needed";
    const std::vector<uint8_t> windres = extracted_version(fixture("fixture_versioned.dll"));
    ASSERT_FALSE(windres.empty());
    tovras::version_info info;
    ASSERT_EQ(outcome(tovras::parse_version_info(windres, info)), "");
    EXPECT_EQ(describe(info), windres_fixture);
    EXPECT_EQ(info.flags, 2u) << "VS_FF_PRERELEASE";
    EXPECT_EQ(info.os, 0x40004u);
    // windres pads each value and block the way this writer does, so the
    // same parts give the same bytes.
    std::vector<uint8_t> written;
    ASSERT_EQ(outcome(tovras::encode_version_info(info, written)), "");
    EXPECT_EQ(written, windres);
}

// A small, valid resource built by the writer, for the damaged cases.
std::vector<uint8_t> small_resource() {
    // The structure starts without a table, so setting one string also makes the table that holds
    // it. The damaged cases rely on exactly one table with one string, as the offsets given for
    // them assume.
    tovras::version_info info;
    tovras::set_version_string(info, u"ProductName", u"P");
    std::vector<uint8_t> bytes;
    tovras::encode_version_info(info, bytes);
    return bytes;
}

struct damaged_case {
    const char* label;
    // A plain function pointer is enough because the cases use lambdas without captures; their
    // auto& parameter takes its type from this signature.
    void (*damage)(std::vector<uint8_t>& b);
    std::string error;
};

// googletest finds this by argument-dependent lookup and prints the label for a failed case
// instead of the raw bytes of the struct.
void PrintTo(const damaged_case& c, std::ostream* os) { *os << c.label; }

class damaged_version : public ::testing::TestWithParam<damaged_case> {};

// Each case damages a fresh resource in one place. For key_not_closed the root's length becomes
// 20: after the 6 header bytes that leaves 14, or 7 characters of VS_VERSION_INFO, so no NUL lies
// inside the block.
TEST_P(damaged_version, is_refused_saying_where) {
    std::vector<uint8_t> b = small_resource();
    // The edits aim at single fields: byte 2 is the root's value length, byte 6 the low byte of
    // its key's first character, byte 40 the start of the fixed part's signature, and byte 134 the
    // first digit of the table key, 6 bytes of header after 128.
    GetParam().damage(b);
    tovras::version_info info;
    EXPECT_EQ(outcome(tovras::parse_version_info(b, info)), "damaged: damaged version information (" + GetParam().error + ")");
}

// Offsets in the writer's layout: the root's header and key (40 bytes), the
// fixed part (52), then StringFileInfo at 92, its table at 128, the string at 152.
INSTANTIATE_TEST_SUITE_P(
    cases, damaged_version,
    ::testing::Values(
        damaged_case{"empty", [](auto& b) { b.clear(); }, "at byte 0: a block header is cut short"},
        damaged_case{"root_longer_than_the_resource", [](auto& b) { b.resize(b.size() - 4); },
                     "at byte 0: a block runs past the end of the one that holds it"},
        damaged_case{"root_too_short", [](auto& b) { tovras::store_u16(b.data(), 7); }, "at byte 0: a block of 7 bytes"},
        damaged_case{"other_key", [](auto& b) { b[6] = 'X'; }, "at byte 0: the first block is not VS_VERSION_INFO"},
        damaged_case{"key_not_closed", [](auto& b) { tovras::store_u16(b.data(), 20); },
                     "at byte 0: a key without its closing NUL"},
        damaged_case{"fixed_part_of_another_size", [](auto& b) { tovras::store_u16(&b[2], 48); },
                     "at byte 40: a fixed part of 48 bytes, not 52"},
        damaged_case{"fixed_part_unsigned", [](auto& b) { b[40] ^= 1; }, "at byte 40: the fixed part lacks its signature"},
        damaged_case{"child_past_its_parent", [](auto& b) { tovras::store_u16(&b[92], 0x4000); },
                     "at byte 92: a block runs past the end of the one that holds it"},
        damaged_case{"table_key_not_hexadecimal", [](auto& b) { b[134] = 'G'; },
                     "at byte 128: a string table whose key is not eight hexadecimal digits"}),
    label_name());

struct parts_case {
    const char* label;
    std::string text;
    std::optional<uint64_t> four_parts, leading;
};

void PrintTo(const parts_case& c, std::ostream* os) { *os << c.label; }

class version_text : public ::testing::TestWithParam<parts_case> {};

// In 1.2.3.65536 the last part is too large for 16 bits: the strict parser refuses the whole text,
// while leading_version() keeps 1.2.3 and leaves the fourth part 0, which gives
// 0x0001000200030000. Without a digit at the front neither finds a version.
TEST_P(version_text, parses_as_the_fixed_part_takes_it) {
    EXPECT_EQ(tovras::parse_four_part_version(GetParam().text), GetParam().four_parts);
    EXPECT_EQ(tovras::leading_version(GetParam().text), GetParam().leading);
}

INSTANTIATE_TEST_SUITE_P(
    cases, version_text,
    ::testing::Values(parts_case{"four_parts", "1.2.3.4", 0x0001000200030004, 0x0001000200030004},
                      parts_case{"largest", "65535.0.65535.0", 0xFFFF0000FFFF0000, 0xFFFF0000FFFF0000},
                      parts_case{"part_above_65535", "1.2.3.65536", std::nullopt, 0x0001000200030000},
                      parts_case{"three_parts", "1.2.3", std::nullopt, 0x0001000200030000},
                      parts_case{"five_parts", "1.2.3.4.5", std::nullopt, 0x0001000200030004},
                      parts_case{"free_text", "2.1 beta", std::nullopt, 0x0002000100000000},
                      parts_case{"trailing_dot", "1.2.3.4.", std::nullopt, 0x0001000200030004},
                      parts_case{"signed", "+1.2.3.4", std::nullopt, std::nullopt},
                      parts_case{"word", "beta", std::nullopt, std::nullopt},
                      parts_case{"empty", "", std::nullopt, std::nullopt}),
    label_name());

// The packed executable's version information, by the options given.
struct option_case {
    const char* label;
    const char* library;  // of the packer's fixtures, packed as app.dll
    std::vector<std::string> options;
    std::string expected;  // as describe() writes it
};

void PrintTo(const option_case& c, std::ostream* os) { *os << c.label; }

class version_option : public ::testing::TestWithParam<option_case> {};

TEST_P(version_option, sets_its_field_and_keeps_the_others) {
    ASSERT_STRNE(TOOL_WRESTOOL, "") << "wrestool (icoutils) is needed";
    scratch s;
    make_app(s / "app", 10);
    fs::copy_file(fixture(GetParam().library), s / "app/app.dll", fs::copy_options::overwrite_existing);
    // The output's name turns up again in the expected OriginalFilename, so a new name here must
    // be changed in copied() and in the library_without_one case as well.
    const run_result r = pack(pack_args(s / "app", s / "Packed App.exe", GetParam().options));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> bytes = extracted_version(s / "Packed App.exe");
    ASSERT_FALSE(bytes.empty()) << "no RT_VERSION";
    tovras::version_info info;
    ASSERT_EQ(outcome(tovras::parse_version_info(bytes, info)), "");
    EXPECT_EQ(describe(info), GetParam().expected);
}

// The fixture's fields with OriginalFilename the output's name and the
// file type an application's; `key`'s line replaced by `line` when given.
std::string copied(const std::string& key = "", const std::string& line = "", const std::string& head = "") {
    std::string text = windres_fixture;
    // Everything before the first newline is the fixed part's line. The type turns from 2 to 1
    // because the result is an application, and cases that change a version number hand in the
    // whole line as `head`.
    text.replace(0, text.find('\n'), head.empty() ? "file 3.1.4.1, product 3.1.0.0, type 1" : head);
    const std::string original = "040704B0/OriginalFilename=versioned.dll";
    text.replace(text.find(original), original.size(), "040704B0/OriginalFilename=Packed App.exe");
    if (!key.empty()) {
        // The table code in front and the = behind pin the search to the whole key. The key must
        // be in the fixture: find() would otherwise answer npos, and replace() would throw
        // std::out_of_range.
        const size_t at = text.find("040704B0/" + key + "=");
        text.replace(at, text.find('\n', at) - at, "040704B0/" + key + "=" + line);
    }
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    cases, version_option,
    ::testing::Values(
        option_case{"copied_from_the_library", "fixture_versioned.dll", {}, copied()},
        option_case{"product_name", "fixture_versioned.dll", {"--product-name", "Caf\xC3\xA9 \xE2\x82\xAC"},
                    copied("ProductName", "Caf\xC3\xA9 \xE2\x82\xAC")},
        option_case{"product_version_numbers", "fixture_versioned.dll", {"--product-version", "4.5.6.7"},
                    copied("ProductVersion", "4.5.6.7", "file 3.1.4.1, product 4.5.6.7, type 1")},
        option_case{"product_version_free_text", "fixture_versioned.dll", {"--product-version", "4.5-rc1"},
                    copied("ProductVersion", "4.5-rc1", "file 3.1.4.1, product 4.5.0.0, type 1")},
        option_case{"product_version_without_a_number", "fixture_versioned.dll", {"--product-version", "nightly"},
                    copied("ProductVersion", "nightly")},
        option_case{"file_version", "fixture_versioned.dll", {"--file-version", "9.08.7.65535"},
                    copied("FileVersion", "9.8.7.65535", "file 9.8.7.65535, product 3.1.0.0, type 1")},
        option_case{"file_description", "fixture_versioned.dll", {"--file-description", "Does things"},
                    copied("FileDescription", "Does things")},
        option_case{"company", "fixture_versioned.dll", {"--company", "Acme"}, copied("CompanyName", "Acme")},
        option_case{"copyright", "fixture_versioned.dll", {"--copyright", "\xC2\xA9 2027"},
                    copied("LegalCopyright", "\xC2\xA9 2027")},
        option_case{"library_without_one", "fixture_main.dll", {"--company", "Acme", "--file-version", "1.0.0.2"},
                    "file 1.0.0.2, product 0.0.0.0, type 1\n"
                    "040904B0/FileVersion=1.0.0.2\n"
                    "040904B0/CompanyName=Acme\n"
                    "040904B0/OriginalFilename=Packed App.exe\n"}),
    label_name());

// Here app.dll stays as make_app() wrote it and no version option is given; an empty version
// resource must not appear in place of a missing one.
TEST(version_option, without_one_in_the_library_or_an_option_none_is_written) {
    ASSERT_STRNE(TOOL_WRESTOOL, "") << "wrestool (icoutils) is needed";
    scratch s;
    make_app(s / "app", 10);
    ASSERT_EQ(pack(pack_args(s / "app", s / "app.exe")).status, 0);
    const run_result listed = run({TOOL_WRESTOOL, "-l", (s / "app.exe").string()});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out.find("--type=16"), std::string::npos) << listed.out;
}

TEST(version_option, damaged_version_information_in_the_library_is_refused) {
    scratch s;
    make_app(s / "app", 10);
    std::vector<uint8_t> library = read_bytes(fixture("fixture_versioned.dll"));
    const std::u16string key = u"VS_VERSION_INFO";
    // The key stands in the file as UTF-16LE, which is how a char16_t lies in memory on a
    // little-endian machine, so the 15 characters can be searched for as 30 bytes.
    const std::vector<uint8_t> wide(reinterpret_cast<const uint8_t*>(key.data()),
                                    reinterpret_cast<const uint8_t*>(key.data() + key.size()));
    const auto at = std::search(library.begin(), library.end(), wide.begin(), wide.end());
    // The match begins with the low byte of V. Turning it into W changes the key but no length, so
    // the damage is found by the key check at byte 0 and not by a bounds check.
    ASSERT_NE(at, library.end());
    *at = 'W';
    write_bytes(s / "app/app.dll", library);
    const run_result r = pack(pack_args(s / "app", s / "app.exe"));
    // Status 1 is for a pack that fails on its input; wrong usage gives 2, as version_usage
    // checks.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tovras-pack: error: " + (s / "app/app.dll").string() +
                         ": damaged version information (at byte 0: the first block is not VS_VERSION_INFO)\n");
    EXPECT_EQ(list_dir(s.dir), std::vector<std::string>{"app"});
}

TEST(version_option, help_names_every_version_and_manifest_option) {
    const run_result help = pack({"--help"});
    ASSERT_EQ(help.status, 0);
    // The last two entries begin with a newline and two spaces, so they match only an option that
    // starts its own line of the help, not a mention of it in another option's text.
    for (const char* option : {"--product-name TEXT", "--product-version TEXT", "--file-version A.B.C.D",
                               "--file-description TEXT", "--company TEXT", "--copyright TEXT", "\n  --uac-admin ",
                               "\n  --manifest FILE "})
        EXPECT_NE(help.out.find(option), std::string::npos) << option << "\n" << help.out;
}

struct usage_case {
    const char* label;
    std::vector<std::string> options;
    std::string error;
};

void PrintTo(const usage_case& c, std::ostream* os) { *os << c.label; }

class version_usage : public ::testing::TestWithParam<usage_case> {};

TEST_P(version_usage, is_status_2_and_writes_nothing) {
    scratch s;
    make_app(s / "app", 10);
    const run_result r = pack(pack_args(s / "app", s / "app.exe", GetParam().options));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tovras-pack: error: " + GetParam().error + " (see tovras-pack --help)\n");
    EXPECT_EQ(list_dir(s.dir), std::vector<std::string>{"app"});
}

// In texts_too_long each value has 20000 characters of two bytes, 40000 bytes in UTF-16: one would
// fit in 65535, but the two together, 80000, do not. In text_not_utf8 the byte E9 opens a
// three-byte sequence that never comes, and the message shows it escaped. The form with = lets a
// case give an empty value.
INSTANTIATE_TEST_SUITE_P(
    cases, version_usage,
    ::testing::Values(
        usage_case{"file_version_three_parts", {"--file-version", "1.2.3"},
                   "--file-version takes four whole numbers from 0 to 65535 as a.b.c.d, not 1.2.3"},
        usage_case{"file_version_part_too_large", {"--file-version", "1.2.3.65536"},
                   "--file-version takes four whole numbers from 0 to 65535 as a.b.c.d, not 1.2.3.65536"},
        usage_case{"file_version_text", {"--file-version=1.2.3.4 beta"},
                   "--file-version takes four whole numbers from 0 to 65535 as a.b.c.d, not 1.2.3.4 beta"},
        usage_case{"file_version_empty", {"--file-version="},
                   "--file-version takes four whole numbers from 0 to 65535 as a.b.c.d, not "},
        usage_case{"text_not_utf8", {"--company", "Caf\xE9"}, "--company takes UTF-8 text, not \"Caf\\xE9\""},
        usage_case{"texts_too_long", {"--copyright", std::string(20000, 'c'), "--company", std::string(20000, 'c')},
                   "the version fields given make the version information larger than the 65535 bytes it can hold"},
        usage_case{"option_twice", {"--product-name", "a", "--product-name", "b"}, "--product-name given twice"}),
    label_name());

}  // namespace

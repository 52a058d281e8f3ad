// A SID's text, as the registry's profile list names a user's key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sid_text.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

// The bytes of a SID: revision, count, the authority big-endian, the
// subauthorities little-endian.
os_sid sid_of(uint8_t revision, uint64_t authority, const std::vector<uint32_t>& parts, int count = -1) {
    // Zeroed first, so subauthorities that the count byte claims but parts does not give read as
    // 0.
    os_sid sid = {};
    sid.bytes[0] = revision;
    // A negative count means the true number of parts. An explicit one lets the count byte
    // disagree with them: sixteen_subauthorities claims 16 while giving a single part.
    sid.bytes[1] = static_cast<uint8_t>(count < 0 ? parts.size() : static_cast<size_t>(count));
    // The first byte takes the top bits (shift 40) and the last the lowest (shift 0), so authority
    // 5 ends up as a 5 in bytes[7] behind five zeros.
    for (int i = 0; i < 6; ++i) sid.bytes[2 + i] = static_cast<uint8_t>(authority >> (8 * (5 - i)));
    // The bound tests the last byte of part i, at 8 + 4 * i + 3, so a list that is too long is cut
    // at a whole subauthority instead of running past the array.
    for (size_t i = 0; i < parts.size() && 8 + 4 * i + 3 < os_sid_capacity; ++i)
        for (int b = 0; b < 4; ++b) sid.bytes[8 + 4 * i + b] = static_cast<uint8_t>(parts[i] >> (8 * b));
    return sid;
}

struct sid_case {
    const char* label;
    os_sid sid;
    const char* text;  // none: refused
};

void PrintTo(const sid_case& c, std::ostream* os) { *os << c.label; }

class sid_text_form : public ::testing::TestWithParam<sid_case> {};

TEST_P(sid_text_form, is_the_registry_form_or_refused) {
    const sid_case& c = GetParam();
    char16_t text[sid_text_capacity];
    // A marker that a refusal has to overwrite: the comparison with "" below fails if sid_text
    // returns false and leaves the buffer as it was.
    text[0] = u'?';
    bool written = sid_text(&c.sid, text, sid_text_capacity);
    EXPECT_EQ(written, c.text != nullptr);
    EXPECT_EQ(utf8(text), c.text ? c.text : "");
}

// The authority is decimal up to 0xFFFFFFFF and hexadecimal with a 0x prefix above that, so both
// sides of the border are covered. Fifteen subauthorities are accepted and sixteen refused.
INSTANTIATE_TEST_SUITE_P(
    cases, sid_text_form,
    ::testing::Values(
        sid_case{"local_system", sid_of(1, 5, {18}), "S-1-5-18"},
        sid_case{"a_user", sid_of(1, 5, {21, 3623811015u, 3361044348u, 30300820u, 1013}),
                 "S-1-5-21-3623811015-3361044348-30300820-1013"},
        sid_case{"no_subauthority", sid_of(1, 0, {}), "S-1-0"},
        sid_case{"a_label", sid_of(1, 16, {0x3000}), "S-1-16-12288"},
        sid_case{"the_largest_decimal_authority", sid_of(1, 0xFFFFFFFFu, {0}), "S-1-4294967295-0"},
        sid_case{"an_authority_beyond_32_bits", sid_of(1, 0xA1B2C3D4E5F6ull, {7}),
                 "S-1-0xA1B2C3D4E5F6-7"},
        sid_case{"fifteen_subauthorities",
                 sid_of(1, 5, {4294967295u, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}),
                 "S-1-5-4294967295-1-2-3-4-5-6-7-8-9-10-11-12-13-14"},
        sid_case{"another_revision", sid_of(2, 5, {18}), nullptr},
        sid_case{"sixteen_subauthorities", sid_of(1, 5, {1}, 16), nullptr}));

TEST(sid_text_room, a_text_that_does_not_fit_is_refused_and_left_empty) {
    os_sid sid = sid_of(1, 5, {21, 1, 2, 3, 1000});  // "S-1-5-21-1-2-3-1000": 19 units
    char16_t text[20];
    EXPECT_TRUE(sid_text(&sid, text, 20));
    EXPECT_EQ(utf8(text), "S-1-5-21-1-2-3-1000");
    text[0] = u'?';
    // The 19 units would fit, but not the terminator after them, so one unit less than above turns
    // success into refusal.
    EXPECT_FALSE(sid_text(&sid, text, 19));
    EXPECT_EQ(text[0], 0);
}

// The longest text there is fits the room the header names.
TEST(sid_text_room, the_longest_text_fits_its_capacity) {
    // Every part at its widest: "S-1-" is 4 units, the authority 0xFFFFFFFFFFFF 14, and fifteen
    // times a dash with ten digits 165, together 183.
    std::vector<uint32_t> parts(15, 4294967295u);
    os_sid sid = sid_of(1, 0xFFFFFFFFFFFFull, parts);
    char16_t text[sid_text_capacity];
    ASSERT_TRUE(sid_text(&sid, text, sid_text_capacity));
    // Equality, not just a fit: a capacity with room to spare fails here too.
    EXPECT_EQ(utf8(text).size(), sid_text_capacity - 1);
}

}  // namespace

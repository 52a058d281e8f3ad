// The bounded join of a path, parent '\' name suffix: written whole, and
// nothing past its terminator, when it fits the room; refused with nothing
// written when it does not, however large the lengths.
#include <gtest/gtest.h>

#include <cstdint>  // UINT32_MAX
#include <string>

#include "paths/bounded_text.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

struct join_case {
    const char* label;
    std::u16string parent;
    std::u16string name;
    uint32_t name_units;  // the units of the name that are joined
    std::u16string suffix;
    uint32_t room;
    std::u16string joined;  // empty: refused
};

void PrintTo(const join_case& c, std::ostream* os) { *os << c.label; }

class bounded_join : public ::testing::TestWithParam<join_case> {};

constexpr uint32_t buffer_units = 64;

TEST_P(bounded_join, writes_the_path_only_when_it_fits_the_room) {
    const join_case& c = GetParam();
    std::u16string buffer(buffer_units, u'#');
    bool fits = join_bounded(buffer.data(), c.parent.c_str(), c.name.c_str(), c.name_units, c.suffix.c_str(), c.room);
    EXPECT_EQ(fits, !c.joined.empty());
    if (c.joined.empty()) {
        EXPECT_EQ(buffer, std::u16string(buffer_units, u'#'));
    } else {
        EXPECT_EQ(utf8(buffer.c_str()), utf8(c.joined));
        EXPECT_EQ(buffer.substr(c.joined.size() + 1), std::u16string(buffer_units - c.joined.size() - 1, u'#'));
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, bounded_join,
    ::testing::Values(join_case{"whole_name_and_suffix", u"C:\\a", u"b", 1, u".lock", buffer_units, u"C:\\a\\b.lock"},
                      join_case{"no_suffix", u"C:\\a", u"b", 1, u"", buffer_units, u"C:\\a\\b"},
                      join_case{"the_name_cut_before_its_own_suffix", u"C:\\a", u"k.1.2.tmp", 5, u".old",
                                buffer_units, u"C:\\a\\k.1.2.old"},
                      join_case{"none_of_the_name", u"C:\\a", u"xyz", 0, u"*", buffer_units, u"C:\\a\\*"},
                      join_case{"exactly_the_room", u"C:\\a", u"bc", 2, u".x", 10, u"C:\\a\\bc.x"},
                      join_case{"one_unit_short_of_the_room", u"C:\\a", u"bc", 2, u".x", 9, u""},
                      join_case{"only_the_joined_units_of_the_name_take_room", u"C:\\a", u"bcdef", 2, u"", 8, u"C:\\a\\bc"},
                      // A sum that would wrap in 32 bits must still be refused.
                      join_case{"lengths_whose_sum_wraps", u"C:", u"b", UINT32_MAX, u"", UINT32_MAX, u""}),
    label_name());

}  // namespace

// Names Windows cannot create, and near misses that it can.
#include "packer/windows_names.h"

#include <gtest/gtest.h>

namespace {

// Near misses of the reserved names: a device name counts only as the whole part before the first
// dot, so con_file and aux-1 pass, as do COM10 with two digits and COM with none.
TEST(windows_names, accepts_names_windows_can_create) {
    for (const char* name : {"app.dll", "CONSOLE.txt", "con_file", "nul_", "aux-1", "COM10", "LPT", "COM", "COMA",
                             "a.b.c", ".hidden", "caf\xC3\xA9.txt", "\xF0\x9F\x99\x82", "with space.txt", "x~1"})
        EXPECT_EQ(tovras::check_windows_component(name), "") << name;
}

// What follows the first dot does not matter, nor does a space before it, as in NUL .txt. The
// bytes C2 B9 and C2 B3 are superscript one and three, which Windows takes as port digits too.
TEST(windows_names, refuses_device_names_with_any_extension_and_case) {
    for (const char* name : {"CON", "con", "Prn", "AUX", "nul", "nul.txt", "NUL.tar.gz", "NUL .txt", "COM1", "com9",
                             "COM0", "lpt1", "LPT9.log", "COM\xC2\xB9", "lpt\xC2\xB3.x"})
        EXPECT_EQ(tovras::check_windows_component(name),
                  std::string("the name \"") + name + "\" is a reserved device name on Windows")
            << name;
}

// The literal a\x01 is split from b because b would otherwise count as a further hexadecimal digit
// of the escape. A control character is named by its value instead of being printed in the
// message. The last name ends one byte before its three-byte sequence is complete.
TEST(windows_names, refuses_characters_and_endings_windows_does_not_allow) {
    const struct {
        const char* name;
        const char* error;
    } cases[] = {
        {"a.", "the name \"a.\" ends with a dot, which Windows drops"},
        {"..x..", "the name \"..x..\" ends with a dot, which Windows drops"},
        {"a ", "the name \"a \" ends with a space, which Windows drops"},
        {"a<b", "the name \"a<b\" holds the character <, which Windows does not allow"},
        {"a>b", "the name \"a>b\" holds the character >, which Windows does not allow"},
        {"c:d", "the name \"c:d\" holds the character :, which Windows does not allow"},
        {"say\"hi\"", "the name \"say\"hi\"\" holds the character \", which Windows does not allow"},
        {"a|b", "the name \"a|b\" holds the character |, which Windows does not allow"},
        {"what?", "the name \"what?\" holds the character ?, which Windows does not allow"},
        {"*.txt", "the name \"*.txt\" holds the character *, which Windows does not allow"},
        {"a\x01" "b", "the name holds a control character (0x01), which Windows does not allow"},
        {"tab\there", "the name holds a control character (0x09), which Windows does not allow"},
        {"end\x1F", "the name holds a control character (0x1F), which Windows does not allow"},
        {"a\\b", "the name \"a\\b\" holds a backslash, the archive's separator"},
        {"bad\xFF", "the name is not valid UTF-8"},
        {"\xC0\xAF", "the name is not valid UTF-8"},      // an overlong '/'
        {"\xED\xA0\x80", "the name is not valid UTF-8"},  // a surrogate
        {"cut\xE2\x82", "the name is not valid UTF-8"},
    };
    for (const auto& c : cases) EXPECT_EQ(tovras::check_windows_component(c.name), c.error) << c.name;
}

}  // namespace

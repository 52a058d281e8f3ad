// A device name stays reserved with any extension ("NUL.txt",
// "nul.tar.gz") and with spaces before the extension ("NUL .txt"):
// Windows compares the part before the first dot with trailing spaces
// removed. COM and LPT with the digits 0 to 9 and with the superscripts
// 1 to 3 are reserved.
#include "packer/windows_names.h"

#include <cstdio>   // std::snprintf
#include <cstring>  // std::strchr
#include <string>   // std::u16string

#include "writer/unicode.h"  // utf8_to_utf16

namespace tovras {

namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_device_name(const std::string& stem) {
    std::string upper;
    for (char c : stem) upper += ascii_upper(c);
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    if (upper.size() < 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0)) return false;
    const std::string digit = upper.substr(3);
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
           digit == "\xC2\xB3";
}

}  // namespace

std::string check_windows_component(const std::string& c) {
    const std::string quoted = "\"" + c + "\"";
    std::u16string units;
    if (!utf8_to_utf16(c, units)) return "the name is not valid UTF-8";
    for (char ch : c) {
        const unsigned char u = static_cast<unsigned char>(ch);
        if (u < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", u);
            return "the name holds a control character (" + std::string(code) + "), which Windows does not allow";
        }
        if (ch == '\\') return "the name " + quoted + " holds a backslash, the archive's separator";
        if (std::strchr("<>:\"|?*", ch) != nullptr)
            return "the name " + quoted + " holds the character " + ch + ", which Windows does not allow";
    }
    if (!c.empty() && c.back() == '.') return "the name " + quoted + " ends with a dot, which Windows drops";
    if (!c.empty() && c.back() == ' ') return "the name " + quoted + " ends with a space, which Windows drops";
    std::string stem = c.substr(0, c.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    if (is_device_name(stem)) return "the name " + quoted + " is a reserved device name on Windows";
    return "";
}

}  // namespace tovras

// UTF-8 decoding, case folding and message quoting for entry names.
#include "archive/unicode.h"

#include <algorithm>  // std::upper_bound
#include <cstdint>    // uint32_t, int32_t
#include <cstdio>     // std::snprintf
#include <iterator>   // std::begin, std::end

namespace tovras {

namespace {

// A run applies to the code points from `first` to `last`, both included, that lie a multiple of
// `stride` above `first`.
struct case_run {
    uint32_t first;
    uint32_t last;
    int32_t delta;    // added to a code point of the run to get its uppercase
    uint32_t stride;  // 1: every code point of the run, 2: every other one
};

// The runs must stand in ascending order of `first` and must not overlap: simple_uppercase
// searches them by halves and looks at one run only.
constexpr case_run case_runs[] = {
#include "archive/case_table.inc"
};

// Decodes the sequence at `text[i]` into `c`. Answers its length in bytes,
// or 0 when no well-formed sequence starts there.
size_t decode_utf8(std::string_view text, size_t i, char32_t& c) {
    // The caller must pass an `i` below text.size(). On failure `c` may be unset or hold a partial
    // value.
    const auto b0 = static_cast<unsigned char>(text[i]);
    size_t more;
    char32_t least;  // smallest value that needs this length: shorter forms are overlong
    if (b0 < 0x80) {
        c = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        more = 1, least = 0x80, c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        more = 2, least = 0x800, c = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        more = 3, least = 0x10000, c = b0 & 0x07;
    } else {
        // These are continuation bytes, 0xC0 and 0xC1, which could only begin overlong forms, and
        // 0xF5 upwards, whose values would pass U+10FFFF.
        return 0;
    }
    if (text.size() - i - 1 < more) return 0;
    for (size_t k = 1; k <= more; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        // The bytes E2 82 AC give 0x2, then 0x82, then 0x20AC.
        c = (c << 6) | (b & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, below 0x800, F4 90 80 80
    // to 0x110000, and ED A0 80 to the surrogate 0xD800.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return more + 1;
}

// Values below 0x10000 pass unchecked, surrogates included, which fold_case relies on to keep a
// lone one.
void append_utf16(std::u16string& units, char32_t c) {
    if (c < 0x10000) {
        units.push_back(static_cast<char16_t>(c));
    } else {
        // U+1F600 leaves 0xF600, whose upper ten bits 0x3D and lower ten bits 0x200 make the pair
        // D83D DE00.
        c -= 0x10000;
        units.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        units.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

}  // namespace

bool utf8_to_utf16(std::string_view text, std::u16string& units) {
    units.clear();
    for (size_t i = 0; i < text.size();) {
        char32_t c;
        const size_t length = decode_utf8(text, i, c);
        if (length == 0) return false;
        append_utf16(units, c);
        i += length;
    }
    return true;
}

std::string utf16_to_utf8(std::u16string_view units) {
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        // The length is tested before the next unit is read, so a high surrogate at the very end
        // falls through to the replacement below.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

char32_t simple_uppercase(char32_t c) {
    // This finds the first run that begins after `c`, so the run before it is the only one that
    // can hold `c`.
    const auto after = std::upper_bound(std::begin(case_runs), std::end(case_runs), static_cast<uint32_t>(c),
                                        [](uint32_t v, const case_run& r) { return v < r.first; });
    if (after == std::begin(case_runs)) return c;
    const case_run& r = *(after - 1);
    // With `first` 0x100 and stride 2, 0x102 is mapped, while 0x101 leaves remainder 1 and is
    // returned as it is.
    if (c > r.last || (c - r.first) % r.stride != 0) return c;
    // The sum is signed because a delta may be negative: -32 takes 0x61 to 0x41.
    return static_cast<char32_t>(static_cast<int32_t>(c) + r.delta);
}

std::u16string fold_case(std::u16string_view units) {
    std::u16string folded;
    folded.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        // A pair is joined first, since the table is searched by whole code points and neither
        // half would find the character's run.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        // A lone surrogate maps to itself.
        append_utf16(folded, simple_uppercase(c));
    }
    return folded;
}

// The two kinds of form cannot collide. A folded name is encoded again as well-formed UTF-8, while
// the fallback changes ASCII letters only and so stays malformed.
std::string compare_form(std::string_view name) {
    std::u16string units;
    if (utf8_to_utf16(name, units)) return utf16_to_utf8(fold_case(units));
    return ascii_lower_case(name);
}

std::string ascii_lower_case(std::string_view text) {
    std::string lower(text);
    // Bytes of multi-byte UTF-8 characters are all 0x80 or above, so none is taken for a letter,
    // and no locale plays a part.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

std::string quote(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        char32_t c;
        const size_t length = decode_utf8(text, i, c);
        // The length is tested first because `c` may be unset when decoding failed.
        if (length == 0 || c < 0x20 || c == 0x7F) {
            char hex[8];
            // Without the inner cast a negative char would be sign-extended, and 0xE9 would print
            // as FFFFFFE9.
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(text[i])));
            out += hex;
            // Only one byte is passed over, so decoding resumes at the next: a cut-off E2 82 comes
            // out as \xE2\x82, and good text after a bad byte is kept.
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    out += '"';
    return out;
}

std::string quote_path(const std::filesystem::path& path) {
    // u8string yields char8_t units, which do not convert to std::string directly, so they are
    // copied one by one.
    const std::u8string text = path.u8string();
    return quote(std::string(text.begin(), text.end()));
}

}  // namespace tovras

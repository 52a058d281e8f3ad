// Names are folded to code points once per comparison, so that '?' takes
// one character (a surrogate pair included) and case folding is Windows's.
#include "packer/inputs/exclude_pattern.h"

#include <string_view>  // std::string_view, std::u16string_view

#include "archive/unicode.h"

namespace tovras {

namespace {

const std::u32string any_components = U"**";

// Answers the case-folded code points of `text`; false when it is not UTF-8.
bool folded_code_points(std::string_view text, std::u32string& points) {
    std::u16string units;
    if (!utf8_to_utf16(text, units)) return false;
    const std::u16string folded = fold_case(units);
    points.clear();
    for (size_t i = 0; i < folded.size(); ++i) {
        const char16_t u = folded[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < folded.size()) {
            points.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (folded[i + 1] - 0xDC00));
            ++i;
        } else {
            points.push_back(u);
        }
    }
    return true;
}

// Splits `text` at `separators`, dropping empty and "." components.
std::vector<std::string> components_of(const std::string& text, const char* separators) {
    std::vector<std::string> parts;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find_first_of(separators, start);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

// Answers whether the component pattern `p` matches the component `n`: the
// usual walk that, on a mismatch, lets the last '*' take one more character.
bool component_matches(std::u32string_view p, std::u32string_view n) {
    size_t i = 0, j = 0, star = std::u32string_view::npos, star_j = 0;
    while (j < n.size()) {
        if (i < p.size() && (p[i] == U'?' || (p[i] != U'*' && p[i] == n[j]))) {
            ++i, ++j;
        } else if (i < p.size() && p[i] == U'*') {
            star = i++, star_j = j;
        } else if (star != std::u32string_view::npos) {
            i = star + 1, j = ++star_j;
        } else {
            return false;
        }
    }
    while (i < p.size() && p[i] == U'*') ++i;
    return i == p.size();
}

// Answers whether pattern components from `i` match name components from
// `j` to `end` exactly.
bool matches_from(const std::vector<std::u32string>& p, size_t i, const std::vector<std::u32string>& n, size_t j,
                  size_t end) {
    if (i == p.size()) return j == end;
    if (p[i] == any_components) {
        for (size_t k = j; k <= end; ++k)
            if (matches_from(p, i + 1, n, k, end)) return true;
        return false;
    }
    return j < end && component_matches(p[i], n[j]) && matches_from(p, i + 1, n, j + 1, end);
}

// Answers the folded components of the archive name `name`; false when it
// is not UTF-8 (no pattern matches it then; the name rules refuse it).
bool name_components(const std::string& name, std::vector<std::u32string>& components) {
    components.clear();
    for (const std::string& part : components_of(name, "\\")) {
        components.emplace_back();
        if (!folded_code_points(part, components.back())) return false;
    }
    return true;
}

}  // namespace

pack_error parse_exclude_pattern(const std::string& text, exclude_pattern& pattern) {
    pattern = exclude_pattern{text, {}};
    const std::string option = "--exclude " + text + ": ";
    for (const std::string& part : components_of(text, "/\\")) {
        if (part == "..") return {pack_error_kind::usage, option + "a pattern names files below DIR, not \"..\""};
        std::u32string points;
        if (!folded_code_points(part, points)) return {pack_error_kind::usage, option + "the pattern is not valid UTF-8"};
        // "**" twice in a row matches what one does.
        if (points == any_components && !pattern.components.empty() && pattern.components.back() == any_components)
            continue;
        pattern.components.push_back(std::move(points));
    }
    if (pattern.components.empty())
        return {pack_error_kind::usage, "--exclude " + text + ": the pattern names no file below DIR"};
    return {};
}

bool exclude_matches(const exclude_pattern& pattern, const std::string& name) {
    std::vector<std::u32string> n;
    return name_components(name, n) && matches_from(pattern.components, 0, n, 0, n.size());
}

const exclude_pattern* excluding_pattern(const std::vector<exclude_pattern>& patterns, const std::string& name) {
    std::vector<std::u32string> n;
    if (patterns.empty() || !name_components(name, n)) return nullptr;
    for (const exclude_pattern& pattern : patterns)
        for (size_t end = 1; end <= n.size(); ++end)
            if (matches_from(pattern.components, 0, n, 0, end)) return &pattern;
    return nullptr;
}

}  // namespace tovras

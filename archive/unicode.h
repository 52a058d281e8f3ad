// Entry names as the archive carries them: UTF-8 on the host, UTF-16 units
// in the archive, compared the way Windows compares file names.
#pragma once

#include <filesystem>   // std::filesystem::path
#include <string>       // std::string, std::u16string
#include <string_view>  // std::string_view, std::u16string_view

namespace tovras {

// Decodes `text` as UTF-8 into UTF-16 units, characters above U+FFFF as
// surrogate pairs. Answers false, `units` then unspecified, when `text` is
// not well-formed UTF-8: overlong forms, encoded surrogates, values above
// U+10FFFF, stray or missing continuation bytes.
bool utf8_to_utf16(std::string_view text, std::u16string& units);

// Answers `units` encoded as UTF-8; a lone surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);

// Answers the simple uppercase mapping of `c`, or `c` itself when it has none.
char32_t simple_uppercase(char32_t c);

// Answers `units` with every character replaced by its simple uppercase.
// Windows takes two names for the same file when their folded forms are equal.
std::u16string fold_case(std::u16string_view units);

// Answers a file or DLL name in the form that Windows compares file names:
// folded when it is UTF-8, else its bytes with ASCII letters folded. Two
// names stand for the same file when their forms are equal.
std::string compare_form(std::string_view name);

// Answers `text` with its ASCII letters in lower case, every other byte as
// it is: how the system matches the names of its own DLLs, which are ASCII.
std::string ascii_lower_case(std::string_view text);

// Answers `text` in double quotes for a message: well-formed printable UTF-8
// as it is, control characters and bytes that are not UTF-8 as \xNN.
std::string quote(std::string_view text);

// Answers the same for a path, taken as UTF-8.
std::string quote_path(const std::filesystem::path& path);

}  // namespace tovras

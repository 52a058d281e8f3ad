// Paths to and from UTF-8 text, the encoding of the command line, of the
// messages and of archive names on every platform (std::string paths would
// take the ANSI code page on Windows).
#pragma once

#include <filesystem>  // std::filesystem::path
#include <string>      // std::string

namespace tovras {

inline std::filesystem::path path_from_utf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace tovras

// A compiler knows its own runtime's folders, which differ between its
// builds (the posix and win32 threads of mingw-w64 have libstdc++ each of
// their own) and between distributions: they are asked, never assumed.
#include "packer/inputs/dll_folders.h"

#include <algorithm>     // std::sort
#include <system_error>  // std::error_code
#include <utility>       // std::pair

#include "archive/unicode.h"
#include "packer/os/os_program.h"
#include "packer/os/utf8_path.h"

namespace fs = std::filesystem;

namespace tovras {

namespace {

// Answers `path` as messages show a folder: normalised, no closing separator.
std::string folder_text(const fs::path& path) {
    std::string text = path_to_utf8(path.lexically_normal());
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    return text;
}

// Adds `path` unless it is no folder or already listed.
void add_existing_folder(dll_folders& search, const fs::path& path) {
    std::error_code ec;
    if (path.empty() || !path.is_absolute() || !fs::is_directory(path, ec)) return;
    const std::string text = folder_text(path);
    for (const dll_folder& known : search.folders)
        if (known.text == text) return;
    search.folders.push_back({path_from_utf8(text), text});
}

// Answers the lines of a program's output, without their line ends.
std::vector<std::string> output_lines(const std::string& output) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

}  // namespace

pack_error add_dll_path(dll_folders& search, const std::string& argument) {
    const fs::path path = path_from_utf8(argument);
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status))
        return about_file(argument, unreadable_error(ec ? ec.message() : "No such file or directory"));
    if (!fs::is_directory(status)) return input_error("--dll-path " + argument + ": not a folder");
    search.folders.push_back({path, argument});
    return {};
}

const char* const toolchain_runtime_dlls[3] = {"libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"};

pack_error add_toolchain_folders(dll_folders& search, const std::string& compiler) {
    const size_t before = search.folders.size();
    std::string output, why;
    auto cannot_ask = [&] { return input_error("--toolchain " + compiler + ": cannot ask it for its runtime folders (" + why + ")"); };
    for (const char* dll : toolchain_runtime_dlls) {
        if (!run_for_output(compiler, {std::string("-print-file-name=") + dll}, output, why)) return cannot_ask();
        // A compiler that finds no such file answers the bare name.
        const std::vector<std::string> lines = output_lines(output);
        if (!lines.empty()) add_existing_folder(search, path_from_utf8(lines.front()).parent_path());
    }
    if (!run_for_output(compiler, {"-print-search-dirs"}, output, why)) return cannot_ask();
    const std::string libraries = "libraries: =";
    for (const std::string& line : output_lines(output)) {
        if (line.rfind(libraries, 0) != 0) continue;
        size_t start = libraries.size();
        while (start <= line.size()) {
            size_t end = line.find(folder_list_separator, start);
            if (end == std::string::npos) end = line.size();
            add_existing_folder(search, path_from_utf8(line.substr(start, end - start)));
            start = end + 1;
        }
    }
    if (search.folders.size() == before)
        return input_error("--toolchain " + compiler + ": it names no folder of runtime DLLs (asked with "
                           "-print-file-name and -print-search-dirs)");
    return {};
}

pack_error index_dll_folders(dll_folders& search) {
    for (size_t i = 0; i < search.folders.size(); ++i) {
        std::error_code ec;
        std::vector<std::pair<std::string, fs::path>> names;
        for (fs::directory_iterator it(search.folders[i].path, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            if (!it->is_regular_file(type_ec)) continue;
            names.emplace_back(path_to_utf8(it->path().filename()), it->path());
        }
        if (ec) return about_file(search.folders[i].text, unreadable_error(ec.message()));
        // The listing's order is the file system's: sorted, two spellings of one name give the same choice everywhere.
        std::sort(names.begin(), names.end());
        for (const auto& [name, source] : names) search.files.try_emplace(compare_form(name), folder_file{source, name, i});
    }
    return {};
}

}  // namespace tovras

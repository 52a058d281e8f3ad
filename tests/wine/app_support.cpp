// Packaged applications for the integration tests.
#include "tests/wine/app_support.h"

#include <gtest/gtest.h>

#include <sstream>

#include "archive/archive_writer.h"
#include "tests/support/files.h"
#include "tests/support/host_program.h"
#include "tests/wine/wine_support.h"

namespace wine {

fs::path pack_folder(const fs::path& folder, const fs::path& output, const std::string& options,
                     const std::string& main) {
    int status = 0;
    const std::string text =
        tovras_test::command_output(tovras_test::shell_quoted(TOVRAS_PACK) + " --quiet " + options + " --main " +
                                        tovras_test::shell_quoted(main) + " --output " +
                                        tovras_test::shell_quoted(output.string()) + " " +
                                        tovras_test::shell_quoted(folder.string()),
                                    &status);
    EXPECT_EQ(status, 0) << text;
    return output;
}

std::string content_key(const fs::path& exe) {
    const std::string listing = tovras_test::command_output(tovras_test::shell_quoted(TOVRAS_PACK) + " --list " +
                                                            tovras_test::shell_quoted(exe.string()));
    const size_t at = listing.find("content key ");
    EXPECT_NE(at, std::string::npos) << listing;
    return at == std::string::npos ? "" : listing.substr(at + 12, 32);
}

fs::path fixture(const std::string& file_name) { return windows_dir() / "tests" / "fixtures" / file_name; }

fs::path write_app_archive(const fs::path& dir, const fs::path& main_library, const std::vector<app_file>& files,
                           const std::string& main_name) {
    std::vector<tovras::archive_entry> entries = {{main_name, main_library}};
    fs::create_directories(dir);
    fs::path source = dir / "src";
    int n = 0;
    for (const app_file& file : files) {
        // Sources get numbers as host names, so two files become src/0 and src/1; the name with
        // its backslashes goes only into the archive entry.
        fs::path stored = source / std::to_string(n++);
        tovras_test::write_file(stored, file.bytes);
        entries.push_back({file.name, stored});
    }
    fs::path archive = dir / "archive.bin";
    const tovras::archive_error error = tovras::write_archive_file(entries, tovras::archive_settings{3, 1, {}}, archive);
    EXPECT_FALSE(error) << error.text;
    return archive;
}

fs::path make_app(const fs::path& dir, const fs::path& main_library, const std::vector<app_file>& files,
                  const std::string& exe_name) {
    return link_launcher(write_app_archive(dir, main_library, files), dir / exe_name);
}

uint64_t fnv1a(const std::string& bytes) {
    uint64_t hash = 1469598103934665603ull;
    // The unsigned loop variable keeps a byte such as 0xFF at 255; sign extension would flip the
    // upper bits of the hash. The product wraps modulo 2^64.
    for (unsigned char b : bytes) hash = (hash ^ b) * 1099511628211ull;
    return hash;
}

std::string listing_entry(const std::string& bytes) {
    // Sixteen zero-padded digits and the terminating null.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a(bytes)));
    return std::to_string(bytes.size()) + "\t" + hex;
}

app_report parse_report(const std::string& out) {
    app_report report;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // The value starts after the first "]=", so a later "]=" stays part of the argument.
        // Arguments keep the order of their lines; the printed index is not read.
        if (line.rfind("argv[", 0) == 0) report.argv.push_back(line.substr(line.find("]=") + 2));
        else if (line.rfind("env:", 0) == 0 && line.find('=') != std::string::npos)
            report.env[line.substr(4, line.find('=') - 4)] = line.substr(line.find('=') + 1);
        else if (line.rfind("module=", 0) == 0) report.module = line.substr(7);
        else if (line.rfind("exe=", 0) == 0) report.exe = line.substr(4);
        else if (line.rfind("cwd=", 0) == 0) report.cwd = line.substr(4);
    }
    return report;
}

program_report parse_program_report(const std::string& out) {
    program_report report;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        if (line.rfind("cmdline=", 0) == 0) report.cmdline = units_of_hex(line.substr(8));
        else if (line.rfind("env:", 0) == 0 && equals != std::string::npos)
            report.env[line.substr(4, equals - 4)] = line.substr(equals + 1);
        else if (line.rfind("data:", 0) == 0 && equals != std::string::npos)
            report.data[line.substr(5, equals - 5)] = line.substr(equals + 1);
        else if (line.rfind("module=", 0) == 0) report.module = line.substr(7);
        else if (line.rfind("cwd=", 0) == 0) report.cwd = line.substr(4);
        else if (line.rfind("pid=", 0) == 0) report.pid = line.substr(4);
    }
    return report;
}

std::pair<std::u16string, std::u16string> split_argument_0(const std::u16string& line) {
    std::u16string first;
    bool quoted = false;
    size_t at = 0;
    for (; at < line.size() && (quoted || (line[at] != u' ' && line[at] != u'\t')); ++at) {
        if (line[at] == u'"') quoted = !quoted;
        else first += line[at];
    }
    return {first, line.substr(at)};
}

std::map<std::string, std::string> parse_listing(const std::string& out) {
    std::map<std::string, std::string> files;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("file=", 0) == 0) {
            size_t tab = line.find('\t');
            // "file=c.txt", a tab, "1", a tab and a hash give the key "c.txt"; the value keeps the
            // second tab, as listing_entry writes it.
            files[line.substr(5, tab - 5)] = line.substr(tab + 1);
        }
    return files;
}

fs::path host_path(const std::string& windows) {
    std::string text = windows;
    // Only drive Z is dropped: "Z:\a\b" becomes "/a/b", while "C:\a" becomes "C:/a".
    if (text.size() >= 2 && (text[0] == 'Z' || text[0] == 'z') && text[1] == ':') text = text.substr(2);
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

}  // namespace wine

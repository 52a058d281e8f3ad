// Packaged applications for the integration tests: archives made by the
// writer (or by hand, for damaged ones) around the tests' own libraries, and
// the reports those libraries print.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace wine {

namespace fs = std::filesystem;

struct app_file {
    std::string name;   // UTF-8, '\' separators, as it goes into the archive
    std::string bytes;  // its content
};

// A library of the Windows build's test fixtures, e.g. "tovras-test-app.dll".
fs::path fixture(const std::string& file_name);

// The archive of `main_library` (stored as `main_name`) and `files`, made by
// the writer into dir/archive.bin.
fs::path write_app_archive(const fs::path& dir, const fs::path& main_library, const std::vector<app_file>& files,
                           const std::string& main_name = "main.dll");
// That archive in a launcher dir/exe_name, placed by windres.
fs::path make_app(const fs::path& dir, const fs::path& main_library, const std::vector<app_file>& files,
                  const std::string& exe_name = "app.exe");

// `folder` packed by the host's tovras-pack (--quiet, then `options`, the
// main entry `main`, a library or a program) into `output`, which it answers.
fs::path pack_folder(const fs::path& folder, const fs::path& output, const std::string& options = "",
                     const std::string& main = "main.dll");
// The content key of a packed exe, the cache mode's KEY, as --list shows it.
std::string content_key(const fs::path& exe);

uint64_t fnv1a(const std::string& bytes);

// What the test library's `report` prints.
struct app_report {
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;  // absent when unset
    std::string module, exe, cwd;
};
app_report parse_report(const std::string& out);
// What the tests' program's `report` and `data` print.
struct program_report {
    std::u16string cmdline;  // GetCommandLineW, unit for unit
    std::map<std::string, std::string> env;  // absent when unset
    std::map<std::string, std::string> data;  // file name -> content; absent when missing
    std::string module, cwd, pid;
};
program_report parse_program_report(const std::string& out);
// A command line split after its argument 0 by the system's rule for it
// (quotes group, nothing escapes): that argument, and all that follows it.
std::pair<std::u16string, std::u16string> split_argument_0(const std::u16string& line);

// What its `list` prints: name -> "size\thash".
std::map<std::string, std::string> parse_listing(const std::string& out);
std::string listing_entry(const std::string& bytes);

// The host path of a Windows path under Z:.
fs::path host_path(const std::string& windows);

}  // namespace wine

// The archive writer: turns a list of (name, file) pairs, main library first,
// into the bytes of the launcher's archive resource: "JOR", one zstd frame of
// entry records closed by the end marker, and the 15-byte trailer.
// Used by the tests and by the packer; builds for the host and for Windows.
#pragma once

#include <cstddef>     // size_t
#include <cstdint>     // uint64_t
#include <cstdio>      // std::FILE
#include <filesystem>  // std::filesystem::path
#include <functional>  // std::function
#include <string>      // std::string
#include <vector>      // std::vector

namespace tovras {

// One archive entry: `name` is the path below the unpack directory, UTF-8,
// components separated by one backslash; `source` is the file whose bytes
// become the entry's content.
struct archive_entry {
    std::string name;
    std::filesystem::path source;
};

struct archive_progress {
    uint64_t files_done = 0;
    uint64_t files_total = 0;
    uint64_t bytes_done = 0;   // content bytes read so far
    uint64_t bytes_total = 0;  // content bytes of all entries
    uint64_t bytes_out = 0;    // resource bytes written so far
};

struct archive_settings {
    int level = 19;         // zstd compression level, 1 to 22
    unsigned workers = 1;   // zstd worker threads; 1 or more keeps the output independent of the count
    std::function<void(const archive_progress&)> on_progress;  // optional, called now and then:
                                                               // at least every 128 KiB read and after each file
};

// The longest name the launcher can take, in UTF-16 units: it reads names
// into a buffer of 1024 units with the terminating zero unit.
constexpr size_t archive_name_max_units = 1023;

// Checks one name against the rules for a single entry: well-formed UTF-8,
// not empty, no zero character, components separated by single backslashes,
// none of them empty, "." or "..", no drive designator ("C:", "C:x"), at
// most archive_name_max_units. Returns "" or the reason ("it has a \"..\"
// component"). Further rules for names belong here.
std::string check_archive_name(const std::string& name);

// Checks every name of `entries` with check_archive_name, in order, then
// looks for names that Windows would take for the same file (equal but for
// letter case) and for a name that is also a directory of another. Returns
// "" when all can be carried, otherwise one error text that names the
// offending entry.
std::string check_archive_names(const std::vector<archive_entry>& entries);

// Streams the resource bytes to `out`, never holding a whole file or the
// whole archive in memory. Refuses (before writing a byte) what
// check_archive_names refuses. Returns "" on success, otherwise the error
// text; `bytes_written` (optional) receives the resource size.
std::string write_archive(const std::vector<archive_entry>& entries, const archive_settings& settings,
                          std::FILE* out, uint64_t* bytes_written = nullptr);

// The same into `output`, through a temporary file beside it that is renamed
// into place only when complete: on any error no output file is left.
std::string write_archive_file(const std::vector<archive_entry>& entries, const archive_settings& settings,
                               const std::filesystem::path& output, uint64_t* bytes_written = nullptr);

}  // namespace tovras

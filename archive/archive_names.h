// The rules that entry names obey: what the launcher can join to its unpack
// directory unchanged, and what Windows can create. All are checked before
// a byte of an archive is written.
#pragma once

#include <cstdint>        // uint64_t
#include <filesystem>     // std::filesystem::path
#include <optional>       // std::optional
#include <string>         // std::string, std::u16string
#include <string_view>    // std::u16string_view
#include <unordered_map>  // std::unordered_map
#include <utility>        // std::move
#include <vector>         // std::vector

#include "archive/archive_error.h"

namespace tovras {

// One archive entry: `name` is the path below the unpack directory, UTF-8,
// components separated by one backslash; `source` is the file whose bytes
// become the entry's content.
struct archive_entry {
    archive_entry() = default;
    archive_entry(std::string entry_name, std::filesystem::path entry_source)
        : name(std::move(entry_name)), source(std::move(entry_source)) {}

    std::string name;
    std::filesystem::path source;
    // The file's size as a plan measured it, which the writer takes for the
    // record and never measures again; none: the writer measures it.
    std::optional<uint64_t> size;
    // The content itself when the caller has read the file whole (the
    // packer's main library): written from here, not read again. The
    // caller keeps it until the archive is written.
    const std::vector<uint8_t>* content = nullptr;
};

// Checks one name against the rules for a single entry: well-formed UTF-8,
// not empty, no zero character, components separated by single backslashes,
// none of them empty, "." or "..", no drive designator ("C:", "C:x"), at
// most archive_name_max_units. Fails with kind name, the text the reason
// alone ("it has a \"..\" component"). Further rules for names belong here.
archive_error check_archive_name(const std::string& name);

// Checks every name of `entries` with check_archive_name, in order, then
// looks for names that Windows would take for the same file (equal but for
// letter case) and for a name that is also a directory of another. Fails
// with kind name and one text that names the offending entry.
archive_error check_archive_names(const std::vector<archive_entry>& entries);

// Checks one path component (UTF-8) of a file that is to become an entry.
// Fails with kind name when Windows cannot create a file of that name, the
// text saying why (`the name "nul.txt" is a reserved device name on Windows`).
archive_error check_windows_component(const std::string& component);

// The names of an archive being read back, one by one as the entries come:
// what earlier entries made, folded as Windows compares names.
struct read_names {
    struct seen {
        uint64_t number;   // the entry's number, from 1
        std::string name;  // as read, UTF-8
    };
    std::unordered_map<std::u16string, seen> files;
    // A folder's folded path -> its spelling in the first name that made it.
    std::unordered_map<std::u16string, std::string> folders;
};

// Checks the name `units` of entry `number` for unpacking below a folder on
// this host as the launcher unpacks it on Windows: every rule of
// check_archive_name and check_windows_component, with "/" a separator as
// well as "\" (Windows takes both), no unpaired surrogate, and no name equal
// but for letter case to an earlier one or to one of its folders. Sets
// `components` to the path below the folder, each folder spelt as it first
// came. Fails with kind name, the text naming the entry.
archive_error check_read_name(read_names& names, uint64_t number, std::u16string_view units,
                              std::vector<std::string>& components);

}  // namespace tovras

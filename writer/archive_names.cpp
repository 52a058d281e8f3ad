// The rules that entry names obey, checked before a byte of the archive is
// written: the launcher joins every name to its unpack directory unchanged.
#include <algorithm>      // std::min
#include <string>         // std::to_string
#include <string_view>    // std::u16string_view
#include <unordered_map>  // std::unordered_map

#include "writer/archive_writer.h"
#include "writer/unicode.h"

namespace tovras {

namespace {

// Decides whether a list of entry names can be unpacked on Windows without clashes, and returns ""
// or the first reason against it. Each name is converted to UTF-16 and checked as a whole and then
// component by component, split at backslashes. Once all names have passed, their case-folded
// forms are compared to find duplicates and names that would have to be both a file and a
// directory. write_archive_to() calls this before it emits anything.
std::string check_component(std::u16string_view component) {
    if (component.empty()) return "it has an empty component";
    if (component == u".") return "it has a \".\" component";
    if (component == u"..") return "it has a \"..\" component";
    // Tested in every component, not just the first: both C:\a and a\C:b are refused.
    if (component.size() >= 2 && component[1] == u':') return "it has a drive designator";
    return "";
}

}  // namespace

std::string check_archive_name(const std::string& name) {
    std::u16string units;
    if (!utf8_to_utf16(name, units)) return "it is not valid UTF-8";
    if (units.empty()) return "it is empty";
    if (units.find(u'\0') != std::u16string::npos) return "it holds a zero character";
    // This and the next check would also fail as an empty component; coming first, they give the
    // more exact reason.
    if (units.front() == u'\\') return "it begins with a backslash";
    if (units.back() == u'\\') return "it ends with a backslash";
    for (size_t start = 0;;) {
        // Without a further backslash find() gives npos, which min() turns into the end of the
        // name. For a\bc the components are [0, 1) and [2, 4), and the loop stops at end 4.
        const size_t end = std::min(units.find(u'\\', start), units.size());
        const std::string reason = check_component(std::u16string_view(units).substr(start, end - start));
        if (!reason.empty()) return reason;
        if (end == units.size()) break;
        start = end + 1;
    }
    // Counts UTF-16 units, so a character beyond U+FFFF counts twice.
    if (units.size() > archive_name_max_units)
        return "it is " + std::to_string(units.size()) + " UTF-16 units long, more than " +
               std::to_string(archive_name_max_units);
    return "";
}

std::string check_archive_names(const std::vector<archive_entry>& entries) {
    // Parallel to `entries`: the same index leads back to the name as given, for the messages.
    std::vector<std::u16string> folded(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const archive_entry& entry = entries[i];
        const std::string reason = check_archive_name(entry.name);
        if (!reason.empty()) {
            // An empty name says nothing by itself: name its file as well.
            const std::string file = entry.name.empty() ? " (file " + quote_path(entry.source) + ")" : "";
            return "invalid entry name " + quote(entry.name) + file + ": " + reason;
        }
        std::u16string units;
        utf8_to_utf16(entry.name, units);
        folded[i] = fold_case(units);
    }

    std::unordered_map<std::u16string, size_t> files;  // folded name -> first entry with it
    for (size_t i = 0; i < entries.size(); ++i) {
        // emplace() keeps an existing element, so `found` leads to the earlier entry.
        const auto [found, added] = files.emplace(folded[i], i);
        if (added) continue;
        const std::string& first = entries[found->second].name;
        if (first == entries[i].name) return "entry name " + quote(first) + " is given twice";
        return "entry names " + quote(first) + " and " + quote(entries[i].name) +
               " differ only in letter case, which Windows takes for the same file";
    }
    // Extraction creates every directory on a name's way: none may be a file.
    for (size_t i = 0; i < entries.size(); ++i) {
        // Needs the complete map, since the file may come after the name that uses it as a
        // directory. For A\b\c the folded forms of A and A\b are looked up, so an entry named a is
        // a clash; the full name is not looked up, as it would find itself.
        for (size_t end = folded[i].find(u'\\'); end != std::u16string::npos; end = folded[i].find(u'\\', end + 1)) {
            const auto file = files.find(folded[i].substr(0, end));
            if (file == files.end()) continue;
            return "entry name " + quote(entries[file->second].name) + " is also a directory of entry name " +
                   quote(entries[i].name);
        }
    }
    return "";
}

}  // namespace tovras

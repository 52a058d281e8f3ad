// The rules that entry names obey. The launcher's rule of what it joins to
// its unpack directory (payload/archive_format.h: no ".", "..", drive,
// stream, "/", device name, trailing dot or space) comes first; then what
// Windows refuses to create (control characters, <>:"|?*) and what it takes
// for the same file (names equal but for letter case).
#include "archive/archive_names.h"

#include <algorithm>      // std::min
#include <cstdio>         // std::snprintf
#include <cstring>        // std::strchr
#include <string>         // std::to_string, std::u16string
#include <string_view>    // std::u16string_view
#include <unordered_map>  // std::unordered_map

#include "archive/unicode.h"
#include "payload/archive_format.h"

namespace tovras {

namespace {

archive_error refused(std::string text) { return {archive_error_kind::name, std::move(text)}; }

// The text of a fault of the launcher's rule (check_archive_name_units) in
// `component`; `separator` names what separates, as the caller takes it.
archive_error name_fault(archive_name_fault fault, std::u16string_view component, const char* separator) {
    // The text is built from the component as given, so the caller passes only the faulty
    // component and not the whole name.
    const std::string quoted = quote(utf16_to_utf8(component));
    switch (fault) {
        case archive_name_fault::none: break;
        case archive_name_fault::empty: return refused("it is empty");
        case archive_name_fault::leading_separator: return refused(std::string("it begins with a ") + separator);
        case archive_name_fault::trailing_separator: return refused(std::string("it ends with a ") + separator);
        case archive_name_fault::empty_component: return refused("it has an empty component");
        case archive_name_fault::dot_component: return refused("it has a \".\" component");
        case archive_name_fault::dot_dot_component: return refused("it has a \"..\" component");
        case archive_name_fault::drive: return refused("it has a drive designator");
        case archive_name_fault::colon:
            return refused("the name " + quoted + " holds the character :, which Windows does not allow");
        case archive_name_fault::trailing_dot: return refused("the name " + quoted + " ends with a dot, which Windows drops");
        case archive_name_fault::trailing_space:
            return refused("the name " + quoted + " ends with a space, which Windows drops");
        case archive_name_fault::device: return refused("the name " + quoted + " is a reserved device name on Windows");
        case archive_name_fault::slash:
            return refused("it holds a \"/\", which Windows takes for a separator: separate with \"\\\"");
    }
    return {};
}

// The launcher's rule over the whole name.
archive_error launcher_rule(std::u16string_view units, const char* separator) {
    // check.start and check.end delimit the units at fault, in units and not bytes. For "a\nul"
    // the component quoted should be "nul", units 2 to 5.
    const archive_name_check check = check_archive_name_units(units.data(), static_cast<uint32_t>(units.size()));
    return name_fault(check.fault, units.substr(check.start, check.end - check.start), separator);
}

}  // namespace

// The tests run from the most basic up: conversion first, since the later ones work on UTF-16
// units, then emptiness, since front() and back() below need at least one unit.
archive_error check_archive_name(const std::string& name) {
    std::u16string units;
    if (!utf8_to_utf16(name, units)) return refused("it is not valid UTF-8");
    if (units.empty()) return refused("it is empty");
    // In the archive a zero unit ends a name, so one inside it would cut the name short and make
    // the reader take the units after it for the size field.
    if (units.find(u'\0') != std::u16string::npos) return refused("it holds a zero character");
    // The limit counts UTF-16 units, not characters or UTF-8 bytes: a character outside the basic
    // plane counts as two. read_archive refuses names above the same limit.
    if (units.size() > archive_name_max_units)
        return refused("it is " + std::to_string(units.size()) + " UTF-16 units long, more than " +
                       std::to_string(archive_name_max_units));
    // A name of the writer's is separated by backslashes alone.
    const bool backslash = units.front() == u'\\' || units.back() == u'\\';
    return launcher_rule(units, backslash ? "backslash" : "separator");
}

// Runs in three passes: each name is checked alone and folded, then the folded names are compared
// for duplicates, then each name's parent paths are looked up among them. The later passes rely on
// the first having refused malformed names, and the third needs the map complete, so that a clash
// is found whichever of the two entries comes first.
archive_error check_archive_names(const std::vector<archive_entry>& entries) {
    std::vector<std::u16string> folded(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const archive_entry& entry = entries[i];
        if (const archive_error reason = check_archive_name(entry.name)) {
            // An empty name says nothing by itself: name its file as well.
            const std::string file = entry.name.empty() ? " (file " + quote_path(entry.source) + ")" : "";
            return refused("invalid entry name " + quote(entry.name) + file + ": " + reason.text);
        }
        // The result can be ignored: check_archive_name has just converted the same name
        // successfully.
        std::u16string units;
        utf8_to_utf16(entry.name, units);
        folded[i] = fold_case(units);
    }

    std::unordered_map<std::u16string, size_t> files;  // folded name -> first entry with it
    for (size_t i = 0; i < entries.size(); ++i) {
        // emplace leaves an existing key alone, so `found` points to the first entry with this
        // folded name, and the message can show both spellings. "Readme.txt" and "README.TXT" fold
        // to one key.
        const auto [found, added] = files.emplace(folded[i], i);
        if (added) continue;
        const std::string& first = entries[found->second].name;
        if (first == entries[i].name) return refused("entry name " + quote(first) + " is given twice");
        return refused("entry names " + quote(first) + " and " + quote(entries[i].name) +
                       " differ only in letter case, which Windows takes for the same file");
    }
    // Extraction creates every directory on a name's way: none may be a file.
    for (size_t i = 0; i < entries.size(); ++i) {
        // Tries each proper prefix that ends before a backslash: for "a\b\c" these are "a" and
        // "a\b". The whole name is not tried, as it would find the entry itself.
        for (size_t end = folded[i].find(u'\\'); end != std::u16string::npos; end = folded[i].find(u'\\', end + 1)) {
            const auto file = files.find(folded[i].substr(0, end));
            if (file == files.end()) continue;
            return refused("entry name " + quote(entries[file->second].name) + " is also a directory of entry name " +
                           quote(entries[i].name));
        }
    }
    return {};
}

archive_error check_windows_component(const std::string& c) {
    const std::string quoted = "\"" + c + "\"";
    std::u16string units;
    if (!utf8_to_utf16(c, units)) return refused("the name is not valid UTF-8");
    // Going byte by byte is enough: in UTF-8 every byte of a multi-byte character is 0x80 or
    // above, so none can be mistaken for a control character or for the ASCII characters below.
    for (char ch : c) {
        const unsigned char u = static_cast<unsigned char>(ch);
        if (u < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", u);
            return refused("the name holds a control character (" + std::string(code) +
                           "), which Windows does not allow");
        }
        if (ch == '\\') return refused("the name " + quoted + " holds a backslash, the archive's separator");
        // strchr also matches the terminating zero of its string, but a zero byte never gets here:
        // the control character test has already returned for it.
        if (std::strchr("<>:\"|?*", ch) != nullptr)
            return refused("the name " + quoted + " holds the character " + ch + ", which Windows does not allow");
    }
    // Only these three faults are answered from the launcher's component rule; check_read_name has
    // already put the whole name through launcher_rule when it calls this. None of the three uses
    // the separator word passed to name_fault.
    const archive_name_fault fault = archive_component_fault(units.data(), static_cast<uint32_t>(units.size()));
    if (fault == archive_name_fault::trailing_dot || fault == archive_name_fault::trailing_space ||
        fault == archive_name_fault::device)
        return name_fault(fault, units, "separator");
    return {};
}

// Must be called once for each entry in archive order, with the same `names`, because each call
// compares with what earlier calls recorded. A refusal can leave `components` part filled and
// folders of the refused name in `names`, so neither should be used further after one.
archive_error check_read_name(read_names& names, uint64_t number, std::u16string_view units,
                              std::vector<std::string>& components) {
    components.clear();
    const std::string name = utf16_to_utf8(units);
    const std::string entry = "entry " + std::to_string(number) + ", " + quote(name) + ", ";
    auto refuse = [&entry](const std::string& why) { return refused(entry + "cannot be unpacked: " + why); };
    for (size_t i = 0; i < units.size(); ++i) {
        const bool high = units[i] >= 0xD800 && units[i] <= 0xDBFF, low = units[i] >= 0xDC00 && units[i] <= 0xDFFF;
        // A high surrogate must be followed by a low one, and the pair is then skipped together.
        // D83D DE00 passes; D83D 0041, a D83D at the end, or a DE00 met by itself is refused.
        // Unpaired units have no UTF-8 form, so the component texts made below would not stand for
        // the name read.
        if (low || (high && (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)))
            return refuse("it holds an unpaired surrogate");
        if (high) ++i;
    }
    if (archive_error error = launcher_rule(units, "separator")) return refuse(error.text);
    std::u16string path;  // the folded path so far, "\\" separated
    for (size_t start = 0;;) {
        // find answers npos, the largest size_t, when no backslash is left, so min makes the last
        // component end at the end of the name.
        const size_t end = std::min(units.find(u'\\', start), units.size());
        const std::u16string_view component = units.substr(start, end - start);
        const std::string text = utf16_to_utf8(component);
        if (archive_error error = check_windows_component(text)) return refuse(error.text);
        if (!path.empty()) path += u'\\';
        // `path` grows by one folded component a turn, giving the key under which earlier calls
        // stored their files and folders.
        path += fold_case(component);
        // The last component is the file itself: it keeps its own spelling and leaves the loop
        // with `path` holding the whole folded name.
        if (end == units.size()) {
            components.push_back(text);
            break;
        }
        // A parent of this name may not be a file that an earlier entry made: after a file "a",
        // the name "A\b" is refused here.
        const auto file = names.files.find(path);
        if (file != names.files.end())
            return refuse(quote(utf16_to_utf8(units.substr(0, end))) + " is entry " +
                          std::to_string(file->second.number) + ", a file");
        // emplace keeps the first spelling stored and answers it. After "Docs\a", the name
        // "docs\b" gives the components "Docs" and "b", so both files land in one folder even on a
        // host that tells letter case apart.
        components.push_back(names.folders.emplace(path, text).first->second);
        start = end + 1;
    }
    // The reverse of the clash tested in the loop: after "a\b", a file named "A" is refused.
    if (names.folders.count(path) != 0) return refuse("an earlier entry has a folder of that name");
    // Recorded only after every other test has passed, so `files` holds accepted names alone. When
    // the key is taken, the earlier entry stays and supplies the number and spelling for the
    // message.
    const auto [found, added] = names.files.emplace(path, read_names::seen{number, name});
    if (!added) {
        const std::string earlier = "entry " + std::to_string(found->second.number);
        if (found->second.name == name) return refuse(earlier + " has the same name");
        return refuse("it differs from " + earlier + ", " + quote(found->second.name) +
                      ", only in letter case, which Windows takes for the same file");
    }
    return {};
}

}  // namespace tovras

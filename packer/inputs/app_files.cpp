// The walk lists each folder itself (no recursive iterator) so that it can
// tell links from what they point to and keep the chain of folders it is
// in, which is how a link that loops is found.
#include "packer/inputs/app_files.h"

#include <algorithm>     // std::sort, std::mismatch, std::find
#include <system_error>  // std::error_code, std::errc

#include "archive/unicode.h"
#include "packer/os/utf8_path.h"

namespace fs = std::filesystem;

namespace tovras {

namespace {

// Lists an application folder as archive entries with the main library first, and converts between
// archive names and file system paths. collect_application_files puts the canonical root in a
// walk_state and hands it to walk, which calls itself for each subfolder and appends the regular
// files it meets. The same state serves all depths, its chain working as a stack of the folders
// being listed. Sorting, moving the main library to the front and measuring sizes come after the
// walk. The first error ends the whole collection, and the entries gathered so far stay in the
// caller's vector.
struct walk_state {
    fs::path root;                 // canonical form of the folder
    std::string root_display;      // the folder as given, for messages
    std::vector<fs::path> chain;   // canonical folders from the root to the one being listed
    std::vector<archive_entry>* entries;
    const std::vector<exclude_pattern>* excludes;
};

// Compares whole path components, so with root /app the target /app/lib is inside and /app2 is
// not; the root itself counts as inside. Both paths must be canonical, as ".." is not resolved
// here.
bool is_inside(const fs::path& root, const fs::path& target) {
    return std::mismatch(root.begin(), root.end(), target.begin(), target.end()).first == root.end();
}

std::string kind_of(fs::file_type type) {
    switch (type) {
        case fs::file_type::fifo: return "a FIFO";
        case fs::file_type::socket: return "a socket";
        case fs::file_type::block: return "a block device";
        case fs::file_type::character: return "a character device";
        default: return "a special file";
    }
}

// `folder` is the path as reached, possibly through links, and `prefix` its archive name, "" at
// the top. Canonical paths serve only the link and loop checks.
pack_error walk(walk_state& w, const fs::path& folder, const std::string& prefix) {
    std::error_code ec;
    std::vector<fs::path> children;
    // The listing is complete before any subfolder is entered, so no directory stays open during
    // the recursion.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
    if (ec) return about_file(path_to_utf8(folder), unreadable_error(ec.message()));
    std::sort(children.begin(), children.end());  // the same walk, and so the same first error, on every run

    for (const fs::path& child : children) {
        const std::string shown = path_to_utf8(child);
        const std::string component = path_to_utf8(child.filename());
        const std::string name = prefix.empty() ? component : prefix + "\\" + component;
        // Left out before any check: what is excluded need not be packable.
        if (excluding_pattern(*w.excludes, name) != nullptr) continue;
        if (archive_error why = check_windows_component(component)) return input_error(shown + ": " + why.text);

        auto refused = [&](const std::string& why) { return input_error(shown + ": " + why); };
        // Takes ec by reference: it reports the failure of the call just before it.
        auto unreadable = [&] { return about_file(shown, unreadable_error(ec.message())); };
        // Does not follow links; fs::status here would hide a link and so skip the check that it
        // stays inside the root.
        fs::file_status status = fs::symlink_status(child, ec);
        if (ec) return unreadable();
        fs::path target;
        if (fs::is_symlink(status)) {
            target = fs::canonical(child, ec);
            if (ec == std::errc::too_many_symbolic_link_levels) return refused("the symbolic link loops");
            if (ec == std::errc::no_such_file_or_directory) return refused("the symbolic link points to nothing");
            if (ec) return unreadable();
            if (!is_inside(w.root, target))
                return refused("the symbolic link leads outside " + w.root_display + " (to " + path_to_utf8(target) +
                               ")");
            // From here on a link is judged by what it leads to.
            status = fs::status(target, ec);
            if (ec) return unreadable();
        }
        if (fs::is_regular_file(status)) {
            // The entry keeps the link's own place, not its target, so a file reached by two paths
            // is listed under both names.
            w.entries->push_back({name, child});
        } else if (fs::is_directory(status)) {
            // Still empty for a plain folder, which needs its canonical form too, since the chain
            // is compared by canonical paths.
            if (target.empty()) target = fs::canonical(child, ec);
            if (ec) return unreadable();
            // Only folders now being listed are in the chain, so two links to one folder are both
            // followed. With /app/a/back leading to /app/a, the chain is /app, /app/a and the
            // target is found in it.
            if (std::find(w.chain.begin(), w.chain.end(), target) != w.chain.end())
                return refused("the symbolic link loops (it leads to a folder that contains it)");
            w.chain.push_back(target);
            if (pack_error error = walk(w, child, name)) return error;
            // Siblings must not see this folder as one that contains them.
            w.chain.pop_back();
        } else {
            return refused("not a regular file (" + kind_of(status.type()) + ")");
        }
    }
    return {};
}

}  // namespace

// Works on the text alone, without looking at the disk: "./lib//app.dll" becomes "lib\app.dll",
// while ".." is refused even where it would stay inside, as in "a/../b".
pack_error main_archive_name(const std::string& argument, std::string& name) {
    const pack_error outside = input_error("must name a file inside the folder, relative to it");
    name.clear();
    if (argument.empty()) return input_error("the name is empty");
    if (argument.front() == '/' || argument.front() == '\\' || (argument.size() >= 2 && argument[1] == ':'))
        return outside;
    size_t start = 0;
    // With "<=", a closing separator gives one last empty component, which is dropped; start then
    // passes the size and the loop ends.
    while (start <= argument.size()) {
        size_t end = argument.find_first_of("/\\", start);
        if (end == std::string::npos) end = argument.size();
        const std::string component = argument.substr(start, end - start);
        if (component == "..") return outside;
        if (!component.empty() && component != ".") name += (name.empty() ? "" : "\\") + component;
        start = end + 1;
    }
    if (name.empty()) return input_error("names the folder itself, not a file inside it");
    return {};
}

// Appends one component at a time, because a backslash separates folders in archive names but not
// on every file system.
fs::path archive_name_path(const fs::path& dir, const std::string& name) {
    fs::path path = dir;
    size_t start = 0;
    for (;;) {
        const size_t end = name.find('\\', start);
        path /= path_from_utf8(name.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return path;
        start = end + 1;
    }
}

void sort_after_main(std::vector<archive_entry>& entries) {
    // begin() + 1 is not valid for an empty vector.
    if (entries.size() < 2) return;
    std::sort(entries.begin() + 1, entries.end(),
              [](const archive_entry& a, const archive_entry& b) { return a.name < b.name; });
}

pack_error collect_application_files(const fs::path& dir, const std::string& main_name,
                                     std::vector<archive_entry>& entries, const std::vector<exclude_pattern>& excludes) {
    entries.clear();
    walk_state w;
    std::error_code ec;
    w.root = fs::canonical(dir, ec);
    if (ec) return about_file(path_to_utf8(dir), unreadable_error(ec.message()));
    w.root_display = path_to_utf8(dir);
    w.chain.push_back(w.root);
    w.entries = &entries;
    w.excludes = &excludes;
    // Walks `dir` as given rather than the canonical root, so sources and messages keep the
    // caller's spelling.
    if (pack_error error = walk(w, dir, "")) return error;
    std::sort(entries.begin(), entries.end(), [](const archive_entry& a, const archive_entry& b) { return a.name < b.name; });

    auto main = std::find_if(entries.begin(), entries.end(), [&](const archive_entry& e) { return e.name == main_name; });
    // A file system that ignores letter case: the one entry that Windows
    // takes for the same name (the archive holds no two such names).
    if (main == entries.end()) {
        const std::string wanted = compare_form(main_name);
        main = std::find_if(entries.begin(), entries.end(),
                            [&](const archive_entry& e) { return compare_form(e.name) == wanted; });
    }
    // Also reached when an exclude pattern has left the main library out.
    if (main == entries.end()) return input_error(path_to_utf8(dir) + ": holds no file named " + main_name);
    // A rotation keeps the others sorted: a, b, main, z becomes main, a, b, z, where a swap would
    // move a behind b.
    std::rotate(entries.begin(), main, main + 1);
    for (size_t i = 1; i < entries.size(); ++i) {
        entries[i].size = fs::file_size(entries[i].source, ec);
        if (ec) return about_file(path_to_utf8(entries[i].source), unreadable_error(ec.message()));
    }
    return {};
}

}  // namespace tovras

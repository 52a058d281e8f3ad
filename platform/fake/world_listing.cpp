// The fake world's listings: a directory's entries in name order, built from
// the directories, files and links below it. A link reports the tag of a
// junction when it leads to a directory, of a symbolic link otherwise.
#include "platform/fake/world_listing.h"

#include <algorithm>  // std::sort
#include <functional>

#include "platform/fake/world_names.h"

// Whether `pattern` (with '*' and '?') matches `name`, without regard to letter case.
static bool matches(const char16_t* pattern, const char16_t* name) {
    if (!*pattern) return !*name;
    if (*pattern == u'*') return matches(pattern + 1, name) || (*name && matches(pattern, name + 1));
    if (!*name) return false;
    return (*pattern == u'?' || fake_same_name(std::u16string(1, *pattern), std::u16string(1, *name))) &&
           matches(pattern + 1, name + 1);
}

static os_find_data found_entry(const std::u16string& name, uint32_t attributes, uint32_t tag,
                                const std::u16string& full = std::u16string()) {
    os_find_data data = {};
    data.attributes = attributes;
    data.reparse_tag = tag;
    auto file = world().files.find(full);
    if (file != world().files.end()) {
        data.size = file->second.size();
        data.last_write_time = world().file_times[full];
    }
    for (size_t i = 0; i < name.size() && i + 1 < os_find_name_capacity; ++i) data.name[i] = name[i];
    return data;
}

static const std::u16string& key_of(const std::u16string& entry) { return entry; }
template <typename value_type>
static const std::u16string& key_of(const std::pair<const std::u16string, value_type>& entry) {
    return entry.first;
}

// Adds the names of the container's entries directly in `dir`.
template <typename container_type>
static void add_children(const container_type& entries, const std::u16string& dir, std::vector<std::u16string>& names) {
    auto [first, last] = fake_entries_below(entries, dir);
    for (auto it = first; it != last; ++it)
        if (key_of(*it).find(u'\\', dir.size() + 1) == std::u16string::npos)
            names.push_back(key_of(*it).substr(dir.size() + 1));
}

std::vector<os_find_data> fake_listing(const std::u16string& dir, const std::u16string& mask) {
    fake_world& w = world();
    std::vector<std::u16string> names;
    add_children(w.directories, dir, names);
    add_children(w.files, dir, names);
    add_children(w.links, dir, names);
    std::sort(names.begin(), names.end(), fake_name_less());
    std::vector<os_find_data> entries;
    for (const char16_t* dots : {u".", u".."})
        if (!fake_is_root(dir) && matches(mask.c_str(), dots))
            entries.push_back(found_entry(dots, os_file_attribute_directory, 0));
    for (const std::u16string& name : names) {
        if (!matches(mask.c_str(), name.c_str())) continue;
        std::u16string full = dir + u"\\" + name;
        auto link = w.links.find(full);
        uint32_t tag = link == w.links.end()      ? 0
                       : link->second.directory ? os_io_reparse_tag_mount_point
                                                : os_io_reparse_tag_symlink;
        entries.push_back(found_entry(name, fake_attributes_of(full), tag, full));
    }
    auto listed = w.listed_names.find(dir);
    if (listed != w.listed_names.end())
        for (const std::u16string& name : listed->second)
            entries.push_back(found_entry(name, os_file_attribute_normal, 0));
    return entries;
}

void fake_run_find_next_hook() {
    std::function<void()> hook;
    {
        std::lock_guard guard(fake_lock());
        hook = world().on_find_next;
    }
    if (hook) hook();
}

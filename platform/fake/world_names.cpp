// The fake world's names: full paths compared without regard to letter case.
// An extended-length path ("\\?\C:\x", "\\?\UNC\s\x") names the same entry
// as its plain form.
#include "platform/fake/world_names.h"

#include "platform/files.h"
#include "platform/path_text.h"

bool fake_name_less::operator()(const std::u16string& a, const std::u16string& b) const {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        char16_t x = ascii_upper(a[i]), y = ascii_upper(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

bool fake_same_name(const std::u16string& a, const std::u16string& b) {
    fake_name_less less;
    return !less(a, b) && !less(b, a);
}

std::u16string fake_parent_of(const std::u16string& path) {
    size_t cut = path.rfind(u'\\');
    return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}

bool fake_is_root(const std::u16string& path) { return path.size() == 2 && path[1] == u':'; }

bool fake_directory_exists(const std::u16string& path) {
    return fake_is_root(path) || world().directories.count(path) != 0;
}

bool fake_below(const std::u16string& path, const std::u16string& root) {
    return path.size() > root.size() && path[root.size()] == u'\\' &&
           fake_same_name(path.substr(0, root.size()), root);
}

bool fake_at_or_below(const std::u16string& path, const std::u16string& root) {
    if (path.size() < root.size()) return false;
    bool same = fake_same_name(path.substr(0, root.size()), root);
    return same && (path.size() == root.size() || path[root.size()] == u'\\');
}

std::u16string fake_plain_name(std::u16string_view given) {
    std::u16string path(given);
    if (path.rfind(u"\\\\?\\UNC\\", 0) == 0) return path.replace(0, 8, u"\\\\");
    if (path.rfind(u"\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

std::u16string fake_resolved(const char16_t* given) {
    std::u16string path = fake_plain_name(given);
    for (int hops = 0; hops < 8; ++hops) {
        bool followed = false;
        for (const auto& [name, link] : world().links) {
            if (!fake_below(path, name)) continue;
            path = link.target + path.substr(name.size());
            followed = true;
            break;
        }
        if (!followed) break;
    }
    return path;
}

bool fake_name_taken(const std::u16string& name) {
    return fake_directory_exists(name) || world().files.count(name) || world().links.count(name);
}

uint32_t fake_attributes_of(const std::u16string& name) {
    fake_world& w = world();
    auto link = w.links.find(name);
    if (link != w.links.end())
        return os_file_attribute_reparse_point | (link->second.directory ? os_file_attribute_directory : 0);
    auto extra = w.attributes.find(name);
    uint32_t more = extra == w.attributes.end() ? 0 : extra->second;
    if (fake_directory_exists(name)) return os_file_attribute_directory | more;
    if (w.files.count(name)) return more ? more : os_file_attribute_normal;
    return os_invalid_file_attributes;
}

template <typename container_type>
static bool any_below(const container_type& entries, const std::u16string& dir) {
    auto [first, last] = fake_entries_below(entries, dir);
    return first != last;
}

bool fake_has_entries(const std::u16string& dir) {
    fake_world& w = world();
    if (any_below(w.directories, dir) || any_below(w.files, dir) || any_below(w.links, dir)) return true;
    auto listed = w.listed_names.find(dir);
    return listed != w.listed_names.end() && !listed->second.empty();
}

bool fake_make_directory(const std::u16string& name) {
    if (fake_name_taken(name)) return fake_refuse(os_error_already_exists);
    if (!fake_directory_exists(fake_parent_of(name))) return fake_refuse(os_error_path_not_found);
    world().directories.insert(name);
    return true;
}

void fake_erase_entry(const std::u16string& name) {
    fake_world& w = world();
    w.file_times.erase(name);
    if (!w.links.erase(name) && !w.files.erase(name)) {
        if (fake_has_entries(name)) return;  // nothing is added to a directory that is to go; kept for safety
        w.directories.erase(name);
    }
    w.attributes.erase(name);
    w.directory_facts.erase(name);
}

bool fake_open_here(const std::u16string& name) {
    for (const auto& [value, record] : world().handles)
        if (record.kind == fake_handle_kind::file && !record.closed && fake_same_name(record.path, name)) return true;
    return false;
}

static bool reads(uint32_t access) { return access & (os_generic_read | os_file_read_data); }
static bool writes(uint32_t access) { return access & (os_generic_write | os_file_write_data); }

// Whether an open with `access` and `share` meets one already standing with
// `held_access` and `held_share` in a way the sharing modes forbid.
static bool sharing_conflict(uint32_t access, uint32_t share, uint32_t held_access, uint32_t held_share) {
    return (reads(access) && !(held_share & os_file_share_read)) ||
           (writes(access) && !(held_share & os_file_share_write)) ||
           (reads(held_access) && !(share & os_file_share_read)) ||
           (writes(held_access) && !(share & os_file_share_write));
}

bool fake_open_conflicts(const std::u16string& name, uint32_t access, uint32_t share) {
    fake_world& w = world();
    auto elsewhere = w.opened_elsewhere.find(name);
    if (elsewhere != w.opened_elsewhere.end() &&
        sharing_conflict(access, share, elsewhere->second.first, elsewhere->second.second))
        return true;
    for (const auto& [value, record] : w.handles)
        if (record.kind == fake_handle_kind::file && !record.closed && fake_same_name(record.path, name) &&
            sharing_conflict(access, share, record.access, record.share))
            return true;
    return false;
}

bool fake_entry_pinned(const std::u16string& path) {
    std::lock_guard guard(fake_lock());
    const auto& open = world().open_entries;
    return open.count(path) || any_below(open, path);
}

std::u16string fake_final_path(const std::u16string& name) {
    auto found = world().final_paths.find(name);
    return found == world().final_paths.end() ? u"\\\\?\\" + name : found->second;
}

void fake_keep_attributes(const std::u16string& name, uint32_t attributes) {
    const uint32_t kinds = os_file_attribute_directory | os_file_attribute_normal | os_file_attribute_reparse_point;
    uint32_t kept = attributes & ~kinds;
    if (kept) world().attributes[name] = kept;
    else world().attributes.erase(name);
}

// The fake world: a file system of full paths, compared without regard to
// letter case. Drive roots ("C:") always exist. An extended-length path
// ("\\?\C:\x", "\\?\UNC\s\x") names the same entry as its plain form; the
// calls are recorded with the path as given, so that tests see which form
// the logic used.
#include "platform/fake/fake_world.h"
#include "platform/files.h"
#include "platform/open_entries.h"
#include "platform/security.h"

#include <algorithm>  // std::sort
#include <cstring>    // strnlen

static std::u16string parent_of(const std::u16string& path) {
    size_t cut = path.rfind(u'\\');
    return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}

static bool is_root(const std::u16string& path) { return path.size() == 2 && path[1] == u':'; }

static bool directory_exists(const std::u16string& path) {
    return is_root(path) || world().directories.count(path) != 0;
}

static bool same_name(const std::u16string& a, const std::u16string& b) {
    fake_name_less less;
    return !less(a, b) && !less(b, a);
}

// Whether `path` lies strictly below `root`.
static bool below(const std::u16string& path, const std::u16string& root) {
    return path.size() > root.size() && path[root.size()] == u'\\' && same_name(path.substr(0, root.size()), root);
}

std::u16string fake_plain_name(std::u16string_view given) {
    std::u16string path(given);
    if (path.rfind(u"\\\\?\\UNC\\", 0) == 0) return path.replace(0, 8, u"\\\\");
    if (path.rfind(u"\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

// The entry a path given to the system names: its plain form, every link
// above its last component followed.
static std::u16string resolved(const char16_t* given) {
    std::u16string path = fake_plain_name(given);
    for (int hops = 0; hops < 8; ++hops) {
        bool followed = false;
        for (const auto& [name, link] : world().links) {
            if (!below(path, name)) continue;
            path = link.target + path.substr(name.size());
            followed = true;
            break;
        }
        if (!followed) break;
    }
    return path;
}

static bool name_taken(const std::u16string& name) {
    return directory_exists(name) || world().files.count(name) || world().links.count(name);
}

static void erase_entry(const std::u16string& name);
static bool open_here(const std::u16string& name);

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

static bool open_conflicts(const std::u16string& name, uint32_t access, uint32_t share) {
    fake_world& w = world();
    auto elsewhere = w.opened_elsewhere.find(name);
    if (elsewhere != w.opened_elsewhere.end() &&
        sharing_conflict(access, share, elsewhere->second.first, elsewhere->second.second))
        return true;
    for (const auto& [value, record] : w.handles)
        if (record.kind == fake_handle_kind::file && !record.closed && same_name(record.path, name) &&
            sharing_conflict(access, share, record.access, record.share))
            return true;
    return false;
}

os_handle os_create_file(const char16_t* path, uint32_t access, uint32_t share, uint32_t disposition,
                         uint32_t flags_and_attributes) {
    std::lock_guard guard(fake_lock());
    std::u16string name = resolved(path);
    if (fake_enter("CreateFileW", utf8(path) + ", " + fake_hex(access) + ", " + fake_hex(share) + ", " +
                                      std::to_string(disposition) + ", " + fake_hex(flags_and_attributes)))
        return os_invalid_handle();
    fake_world& w = world();
    if (!directory_exists(parent_of(name))) {
        fake_set_last_error(os_error_path_not_found);
        return os_invalid_handle();
    }
    if (directory_exists(name) || w.links.count(name)) {
        fake_set_last_error(os_error_access_denied);
        return os_invalid_handle();
    }
    bool exists = w.files.count(name) != 0;
    if (disposition == os_open_existing && !exists) {
        fake_set_last_error(os_error_file_not_found);
        return os_invalid_handle();
    }
    if (disposition == os_create_new && exists) {
        fake_set_last_error(os_error_file_exists);
        return os_invalid_handle();
    }
    if (exists && open_conflicts(name, access, share)) {
        fake_set_last_error(os_error_sharing_violation);
        return os_invalid_handle();
    }
    if (disposition == os_create_always || !exists) {
        w.files[name].clear();
        w.file_times[name] = w.system_time;
    }
    // OPEN_ALWAYS and CREATE_ALWAYS say so when the file was there.
    fake_set_last_error(exists ? os_error_already_exists : 0);
    os_handle handle = fake_new_handle(fake_handle_kind::file, name, 0);
    fake_handle_record& record = w.handles[reinterpret_cast<uintptr_t>(handle)];
    record.access = access;
    record.share = share;
    record.delete_on_close = (flags_and_attributes & os_file_flag_delete_on_close) != 0;
    return handle;
}

bool os_write_file(os_handle file, const void* data, uint32_t size) {
    if (fake_enter("WriteFile", fake_hex(reinterpret_cast<uintptr_t>(file)) + ", " + std::to_string(size)))
        return false;
    std::function<void()> hook;
    {
        std::lock_guard guard(fake_lock());
        hook = world().on_write;
    }
    if (hook) hook();
    std::lock_guard guard(fake_lock());
    fake_handle_record* record = fake_use_handle(file);
    if (!record || record->closed || record->kind != fake_handle_kind::file) {
        fake_set_last_error(os_error_invalid_handle);
        return false;
    }
    world().files[record->path].append(static_cast<const char*>(data), size);
    world().file_times[record->path] = world().system_time;
    return true;
}

// The open file behind `handle`, or none (ERROR_INVALID_HANDLE set).
static fake_handle_record* open_file(os_handle handle) {
    fake_handle_record* record = fake_use_handle(handle);
    if (!record || record->closed || record->kind != fake_handle_kind::file) {
        fake_set_last_error(os_error_invalid_handle);
        return nullptr;
    }
    return record;
}

bool os_read_file(os_handle file, void* data, uint32_t size, uint32_t* read) {
    *read = 0;
    if (fake_enter("ReadFile", fake_hex(reinterpret_cast<uintptr_t>(file)) + ", " + std::to_string(size)))
        return false;
    std::lock_guard guard(fake_lock());
    fake_handle_record* record = open_file(file);
    if (!record) return false;
    const std::string& content = world().files[record->path];
    uint64_t left = record->position < content.size() ? content.size() - record->position : 0;
    uint32_t count = left < size ? static_cast<uint32_t>(left) : size;
    content.copy(static_cast<char*>(data), count, record->position);
    record->position += count;
    *read = count;
    return true;
}

bool os_get_file_size(os_handle file, uint64_t* size) {
    if (fake_enter("GetFileSizeEx", fake_hex(reinterpret_cast<uintptr_t>(file)))) return false;
    std::lock_guard guard(fake_lock());
    fake_handle_record* record = open_file(file);
    if (!record) return false;
    *size = world().files[record->path].size();
    return true;
}

bool os_get_last_write_time(os_handle file, uint64_t* time) {
    if (fake_enter("GetFileTime", fake_hex(reinterpret_cast<uintptr_t>(file)))) return false;
    std::lock_guard guard(fake_lock());
    fake_handle_record* record = open_file(file);
    if (!record) return false;
    *time = world().file_times[record->path];
    return true;
}

bool os_set_last_write_time(os_handle file, uint64_t time) {
    if (fake_enter("SetFileTime", fake_hex(reinterpret_cast<uintptr_t>(file)) + ", " + std::to_string(time)))
        return false;
    std::lock_guard guard(fake_lock());
    fake_handle_record* record = open_file(file);
    if (!record) return false;
    world().file_times[record->path] = time;
    return true;
}

bool os_close_handle(os_handle handle) {
    if (fake_enter("CloseHandle", fake_hex(reinterpret_cast<uintptr_t>(handle)))) return false;
    std::lock_guard guard(fake_lock());
    fake_handle_record* record = fake_use_handle(handle);
    if (!record || record->closed) {
        fake_set_last_error(os_error_invalid_handle);
        return false;
    }
    auto waiting = world().waits_in_progress.find(reinterpret_cast<uintptr_t>(handle));
    if (waiting != world().waits_in_progress.end() && waiting->second > 0) {
        ++world().closes_during_wait;
        world().calls.push_back("CLOSE-DURING-WAIT(" + fake_hex(reinterpret_cast<uintptr_t>(handle)) + ")");
    }
    record->closed = true;
    if (record->kind == fake_handle_kind::entry) {
        world().open_entries.erase(world().open_entries.find(record->path));
        world().searches.erase(reinterpret_cast<uintptr_t>(handle));
        if (record->delete_pending) erase_entry(record->path);
    }
    if (record->kind == fake_handle_kind::file && record->delete_on_close && !open_here(record->path)) {
        world().files.erase(record->path);
        world().file_times.erase(record->path);
    }
    return true;
}

// Makes the directory when its name is free and its parent exists.
static bool make_directory(const std::u16string& name) {
    if (name_taken(name)) {
        fake_set_last_error(os_error_already_exists);
        return false;
    }
    if (!directory_exists(parent_of(name))) {
        fake_set_last_error(os_error_path_not_found);
        return false;
    }
    world().directories.insert(name);
    return true;
}

bool os_create_directory(const char16_t* path) {
    std::lock_guard guard(fake_lock());
    if (fake_enter("CreateDirectoryW", utf8(path))) return false;
    return make_directory(resolved(path));
}

static std::string sid_text(const os_sid* sid) {
    const char* text = reinterpret_cast<const char*>(sid->bytes);
    return std::string(text, strnlen(text, os_sid_capacity));
}

// The descriptor as given, and as the calls' record describes it.
static fake_directory_security given_security(const os_directory_security* security, std::string* described) {
    fake_directory_security given{sid_text(security->owner), security->dacl_protected, {}};
    *described = "owner " + given.owner + (given.dacl_protected ? ", protected" : "");
    for (uint32_t i = 0; i < security->entry_count && i < os_directory_entries_capacity; ++i) {
        const os_access_entry& entry = security->entries[i];
        given.entries.push_back({sid_text(entry.sid), entry.mask, entry.flags});
        *described += ", allow " + given.entries.back().sid + " " + fake_hex(entry.mask) + " " + fake_hex(entry.flags);
    }
    given.label_level = security->label_level;
    if (given.label_level) *described += ", label " + fake_hex(given.label_level) + " no-write-up 0x3";
    return given;
}

// The file is never seen: it goes as its handle closes, before anyone looks.
bool os_probe_label(const char16_t* path, const os_directory_security* security, uint32_t* level) {
    std::string described;
    fake_directory_security given = given_security(security, &described);
    if (fake_enter("CreateFileW", utf8(path) + ", probe, " + described)) return false;
    std::lock_guard guard(fake_lock());
    std::u16string name = resolved(path);
    if (name_taken(name) || !directory_exists(parent_of(name))) {
        fake_set_last_error(name_taken(name) ? os_error_file_exists : os_error_path_not_found);
        return false;
    }
    *level = world().keeps_labels ? given.label_level : 0;
    return true;
}

bool os_create_directory_secured(const char16_t* path, const os_directory_security* security) {
    std::lock_guard guard(fake_lock());
    std::u16string name = resolved(path);
    std::string described;
    fake_directory_security given = given_security(security, &described);
    if (fake_enter("CreateDirectoryW", utf8(path) + ", " + described)) return false;
    if (!make_directory(name)) return false;
    world().directory_security[name] = given;
    // Read back as given: an owner and its allowed entries.
    fake_directory_facts facts{world().system_time, given.owner, true, {}, world().keeps_labels ? given.label_level : 0};
    for (const fake_access_entry& entry : given.entries) facts.entries.push_back({0, entry.flags, entry.mask, entry.sid});
    world().directory_facts[name] = facts;
    return true;
}

// An entry's attributes as the system reports them, the entry itself (not
// what a link leads to); os_invalid_file_attributes when there is none.
static uint32_t attributes_of(const std::u16string& name) {
    fake_world& w = world();
    auto link = w.links.find(name);
    if (link != w.links.end())
        return os_file_attribute_reparse_point | (link->second.directory ? os_file_attribute_directory : 0);
    auto extra = w.attributes.find(name);
    uint32_t more = extra == w.attributes.end() ? 0 : extra->second;
    if (directory_exists(name)) return os_file_attribute_directory | more;
    if (w.files.count(name)) return more ? more : os_file_attribute_normal;
    return os_invalid_file_attributes;
}

uint32_t os_get_file_attributes(const char16_t* path) {
    std::lock_guard guard(fake_lock());
    if (fake_enter("GetFileAttributesW", utf8(path))) return os_invalid_file_attributes;
    uint32_t attributes = attributes_of(resolved(path));
    if (attributes == os_invalid_file_attributes) fake_set_last_error(os_error_file_not_found);
    return attributes;
}

// Like the system: the path with its terminator when it fits the room, else
// the room needed, and nothing written.
static uint32_t give_text(const std::u16string& text, char16_t* buffer, uint32_t room) {
    if (text.size() + 1 > room) return static_cast<uint32_t>(text.size() + 1);
    for (size_t i = 0; i < text.size(); ++i) buffer[i] = text[i];
    buffer[text.size()] = 0;
    return static_cast<uint32_t>(text.size());
}

uint32_t os_get_temp_path(uint32_t room, char16_t* buffer) {
    if (fake_enter("GetTempPathW", std::to_string(room))) return 0;
    std::lock_guard guard(fake_lock());
    return give_text(world().temp_path, buffer, room);
}

uint32_t os_get_short_path_name(const char16_t* path, char16_t* buffer, uint32_t size) {
    std::u16string name(path);
    if (fake_enter("GetShortPathNameW", utf8(name) + ", " + std::to_string(size))) return 0;
    std::lock_guard guard(fake_lock());
    fake_world& w = world();
    if (!directory_exists(name) && !w.files.count(name)) {
        fake_set_last_error(os_error_file_not_found);
        return 0;
    }
    auto found = w.short_paths.find(name);
    return give_text(found == w.short_paths.end() ? name : found->second, buffer, size);
}

uint32_t os_call_final_path_by_handle(os_proc function, os_handle file, char16_t* buffer, uint32_t room,
                                      uint32_t flags) {
    (void)function;
    if (fake_enter("GetFinalPathNameByHandleW",
                   fake_hex(reinterpret_cast<uintptr_t>(file)) + ", " + std::to_string(room) + ", " +
                       std::to_string(flags)))
        return 0;
    std::lock_guard guard(fake_lock());
    fake_handle_record* record = fake_use_handle(file);
    if (!record || record->closed) {
        fake_set_last_error(os_error_invalid_handle);
        return 0;
    }
    auto found = world().final_paths.find(record->path);
    std::u16string final_path = found == world().final_paths.end() ? u"\\\\?\\" + record->path : found->second;
    return give_text(final_path, buffer, room);
}

// Whether `pattern` (with '*' and '?') matches `name`, without regard to letter case.
static bool matches(const char16_t* pattern, const char16_t* name) {
    fake_name_less less;
    if (!*pattern) return !*name;
    if (*pattern == u'*') return matches(pattern + 1, name) || (*name && matches(pattern, name + 1));
    if (!*name) return false;
    std::u16string a(1, *pattern), b(1, *name);
    return (*pattern == u'?' || (!less(a, b) && !less(b, a))) && matches(pattern + 1, name + 1);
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

// The entries of a container in name order that lie below `dir`: exactly
// those from dir + '' up to dir + ']', as ']' follows '' and the order
// folds only letters.
template <typename container_type>
static auto entries_below(const container_type& entries, const std::u16string& dir) {
    return std::make_pair(entries.lower_bound(dir + u"\\"), entries.lower_bound(dir + u"]"));
}

// Adds the names of the container's entries directly in `dir`.
template <typename container_type>
static void add_children(const container_type& entries, const std::u16string& dir, std::vector<std::u16string>& names) {
    auto [first, last] = entries_below(entries, dir);
    for (auto it = first; it != last; ++it)
        if (key_of(*it).find(u'\\', dir.size() + 1) == std::u16string::npos)
            names.push_back(key_of(*it).substr(dir.size() + 1));
}

template <typename container_type>
static bool any_below(const container_type& entries, const std::u16string& dir) {
    auto [first, last] = entries_below(entries, dir);
    return first != last;
}

// The entries of `dir` that `mask` matches, in a stable order: "." and ".."
// first, as Windows gives them, then the names in order.
static std::vector<os_find_data> listing(const std::u16string& dir, const std::u16string& mask) {
    fake_world& w = world();
    std::vector<std::u16string> names;
    add_children(w.directories, dir, names);
    add_children(w.files, dir, names);
    add_children(w.links, dir, names);
    std::sort(names.begin(), names.end(), fake_name_less());
    std::vector<os_find_data> entries;
    for (const char16_t* dots : {u".", u".."})
        if (!is_root(dir) && matches(mask.c_str(), dots))
            entries.push_back(found_entry(dots, os_file_attribute_directory, 0));
    for (const std::u16string& name : names) {
        if (!matches(mask.c_str(), name.c_str())) continue;
        std::u16string full = dir + u"\\" + name;
        auto link = w.links.find(full);
        uint32_t tag = link == w.links.end()      ? 0
                       : link->second.directory ? os_io_reparse_tag_mount_point
                                                : os_io_reparse_tag_symlink;
        entries.push_back(found_entry(name, attributes_of(full), tag, full));
    }
    auto listed = w.listed_names.find(dir);
    if (listed != w.listed_names.end())
        for (const std::u16string& name : listed->second)
            entries.push_back(found_entry(name, os_file_attribute_normal, 0));
    return entries;
}

os_handle os_find_first_file(const char16_t* pattern, os_find_data* data) {
    std::lock_guard guard(fake_lock());
    if (fake_enter("FindFirstFileExW", utf8(pattern))) return os_invalid_handle();
    std::u16string full = resolved(pattern);
    std::u16string dir = parent_of(full);
    if (!directory_exists(dir)) {
        fake_set_last_error(os_error_path_not_found);
        return os_invalid_handle();
    }
    std::vector<os_find_data> entries = listing(dir, full.substr(dir.size() + 1));
    if (entries.empty()) {
        fake_set_last_error(os_error_file_not_found);
        return os_invalid_handle();
    }
    *data = entries.front();
    entries.erase(entries.begin());
    os_handle find = fake_new_handle(fake_handle_kind::find, dir, 0);
    world().searches[reinterpret_cast<uintptr_t>(find)] = entries;
    return find;
}

// The open enumeration behind `find`, or none (the last error set).
static std::vector<os_find_data>* search_of(os_handle find) {
    fake_handle_record* record = fake_use_handle(find);
    auto search = world().searches.find(reinterpret_cast<uintptr_t>(find));
    if (!record || record->closed || record->kind != fake_handle_kind::find || search == world().searches.end()) {
        fake_set_last_error(os_error_invalid_handle);
        return nullptr;
    }
    return &search->second;
}

// Runs on_find_next, if any, without the world's lock.
static void run_find_next_hook() {
    std::function<void()> hook;
    {
        std::lock_guard guard(fake_lock());
        hook = world().on_find_next;
    }
    if (hook) hook();
}

bool os_find_next_file(os_handle find, os_find_data* data) {
    run_find_next_hook();
    std::lock_guard guard(fake_lock());
    if (fake_enter("FindNextFileW", fake_hex(reinterpret_cast<uintptr_t>(find)))) return false;
    std::vector<os_find_data>* search = search_of(find);
    if (!search) return false;
    if (search->empty()) {
        fake_set_last_error(os_error_no_more_files);
        return false;
    }
    *data = search->front();
    search->erase(search->begin());
    return true;
}

bool os_find_close(os_handle find) {
    std::lock_guard guard(fake_lock());
    if (fake_enter("FindClose", fake_hex(reinterpret_cast<uintptr_t>(find)))) return false;
    if (!search_of(find)) return false;
    world().searches.erase(reinterpret_cast<uintptr_t>(find));
    fake_use_handle(find)->closed = true;
    return true;
}

// Whether a handle of this process has the file open: the launcher opens its
// files without delete sharing.
static bool open_here(const std::u16string& name) {
    for (const auto& [value, record] : world().handles)
        if (record.kind == fake_handle_kind::file && !record.closed && same_name(record.path, name)) return true;
    return false;
}

// Fails the current call with `error`; answers false.
static bool refuse(uint32_t error) {
    fake_set_last_error(error);
    return false;
}

bool os_delete_file(const char16_t* path) {
    std::lock_guard guard(fake_lock());
    if (fake_enter("DeleteFileW", utf8(path))) return false;
    fake_world& w = world();
    std::u16string name = resolved(path);
    auto link = w.links.find(name);
    if (link != w.links.end()) {
        if (link->second.directory) return refuse(os_error_access_denied);
        w.links.erase(link);
        return true;
    }
    if (directory_exists(name)) return refuse(os_error_access_denied);
    if (!w.files.count(name))
        return refuse(directory_exists(parent_of(name)) ? os_error_file_not_found : os_error_path_not_found);
    if (w.held_files.count(name) || open_here(name) || fake_entry_pinned(name))
        return refuse(os_error_sharing_violation);
    if (attributes_of(name) & os_file_attribute_readonly) return refuse(os_error_access_denied);
    w.files.erase(name);
    w.file_times.erase(name);
    w.attributes.erase(name);
    return true;
}

bool os_rename_file(const char16_t* from, const char16_t* to, bool replace) {
    std::lock_guard guard(fake_lock());
    if (fake_enter("MoveFileExW", utf8(from) + ", " + utf8(to) + (replace ? ", 1" : ", 0"))) return false;
    fake_world& w = world();
    std::u16string source = resolved(from), target = resolved(to);
    if (!w.files.count(source))
        return refuse(directory_exists(parent_of(source)) ? os_error_file_not_found : os_error_path_not_found);
    if (!directory_exists(parent_of(target))) return refuse(os_error_path_not_found);
    if (directory_exists(target) || w.links.count(target)) return refuse(os_error_access_denied);
    if (w.files.count(target) && !replace) return refuse(os_error_already_exists);
    if (w.held_files.count(source) || open_here(source) || w.held_files.count(target) || open_here(target))
        return refuse(os_error_sharing_violation);
    w.files[target] = w.files[source];
    w.file_times[target] = w.file_times[source];
    w.files.erase(source);
    w.file_times.erase(source);
    return true;
}

// Whether `path` is `root` or lies below it.
static bool at_or_below(const std::u16string& path, const std::u16string& root) {
    if (path.size() < root.size()) return false;
    std::u16string head = path.substr(0, root.size());
    bool same = !fake_name_less()(head, root) && !fake_name_less()(root, head);
    return same && (path.size() == root.size() || path[root.size()] == u'\\');
}

// The paths at `from` and below it, moved to `to`: a set of paths, then a map by path.
static void move_paths(std::set<std::u16string, fake_name_less>& paths, const std::u16string& from,
                       const std::u16string& to) {
    std::vector<std::u16string> moving;
    for (const std::u16string& path : paths)
        if (at_or_below(path, from)) moving.push_back(path);
    for (const std::u16string& path : moving) {
        paths.erase(path);
        paths.insert(to + path.substr(from.size()));
    }
}

template <typename value>
static void move_paths(std::map<std::u16string, value, fake_name_less>& items, const std::u16string& from,
                       const std::u16string& to) {
    std::vector<std::u16string> moving;
    for (const auto& [path, item] : items)
        if (at_or_below(path, from)) moving.push_back(path);
    for (const std::u16string& path : moving) {
        value item = std::move(items[path]);
        items.erase(path);
        items[to + path.substr(from.size())] = std::move(item);
    }
}

bool os_rename_directory(const char16_t* from, const char16_t* to) {
    std::u16string source(from), target(to);
    if (fake_enter("MoveFileExW", utf8(source) + ", " + utf8(target) + ", 0")) return false;
    std::lock_guard guard(fake_lock());
    fake_world& w = world();
    if (!w.directories.count(source) && !w.links.count(source)) {
        fake_set_last_error(os_error_file_not_found);
        return false;
    }
    if (w.directories.count(target) || w.files.count(target) || w.links.count(target)) {
        fake_set_last_error(os_error_already_exists);
        return false;
    }
    if (fake_entry_pinned(source)) {
        fake_set_last_error(os_error_sharing_violation);  // open below without delete sharing
        return false;
    }
    for (const std::u16string& held : w.held_files) {
        if (at_or_below(held, source)) {
            fake_set_last_error(os_error_access_denied);  // what Windows says for open files below
            return false;
        }
    }
    move_paths(w.directories, source, target);
    move_paths(w.files, source, target);
    move_paths(w.file_times, source, target);
    move_paths(w.directory_security, source, target);
    move_paths(w.directory_facts, source, target);
    move_paths(w.links, source, target);  // a link is renamed itself; its target stays where it is
    move_paths(w.attributes, source, target);
    move_paths(w.listed_names, source, target);
    return true;
}

bool os_get_disk_free_space(const char16_t* path, uint64_t* available) {
    std::lock_guard guard(fake_lock());
    if (fake_enter("GetDiskFreeSpaceExW", utf8(path))) return false;
    *available = world().disk_free;
    return true;
}

static bool has_entries(const std::u16string& dir) {
    fake_world& w = world();
    if (any_below(w.directories, dir) || any_below(w.files, dir) || any_below(w.links, dir)) return true;
    auto listed = w.listed_names.find(dir);
    return listed != w.listed_names.end() && !listed->second.empty();
}

bool os_remove_directory(const char16_t* path) {
    std::lock_guard guard(fake_lock());
    if (fake_enter("RemoveDirectoryW", utf8(path))) return false;
    fake_world& w = world();
    std::u16string name = resolved(path);
    auto link = w.links.find(name);
    if (link != w.links.end()) {
        if (!link->second.directory) return refuse(os_error_directory);
        w.links.erase(link);  // the link alone: its target stays as it is
        return true;
    }
    if (w.files.count(name)) return refuse(os_error_directory);
    if (is_root(name)) return refuse(os_error_access_denied);
    if (!directory_exists(name)) return refuse(os_error_file_not_found);
    if (fake_entry_pinned(name)) return refuse(os_error_sharing_violation);
    if (w.attributes.count(name) && (w.attributes[name] & os_file_attribute_readonly))
        return refuse(os_error_access_denied);
    if (has_entries(name)) return refuse(os_error_dir_not_empty);
    w.directories.erase(name);
    w.attributes.erase(name);
    return true;
}

// Follows a link at the last component too, as the walk must assume the
// system does: a link's target would get the attributes.
bool os_set_file_attributes(const char16_t* path, uint32_t attributes) {
    std::lock_guard guard(fake_lock());
    if (fake_enter("SetFileAttributesW", utf8(path) + ", " + fake_hex(attributes))) return false;
    fake_world& w = world();
    std::u16string name = resolved(path);
    auto link = w.links.find(name);
    if (link != w.links.end()) name = link->second.target;
    if (!directory_exists(name) && !w.files.count(name)) return refuse(os_error_file_not_found);
    const uint32_t kinds = os_file_attribute_directory | os_file_attribute_normal | os_file_attribute_reparse_point;
    uint32_t kept = attributes & ~kinds;
    if (kept) w.attributes[name] = kept;
    else w.attributes.erase(name);
    return true;
}

// --- entries opened by handle

bool fake_entry_pinned(const std::u16string& path) {
    std::lock_guard guard(fake_lock());
    const auto& open = world().open_entries;
    return open.count(path) || any_below(open, path);
}

static void erase_entry(const std::u16string& name) {
    fake_world& w = world();
    w.file_times.erase(name);
    if (!w.links.erase(name) && !w.files.erase(name)) {
        if (has_entries(name)) return;  // nothing is added to a directory that is to go; kept for safety
        w.directories.erase(name);
    }
    w.attributes.erase(name);
    w.directory_facts.erase(name);
}

// The open entry behind `handle`, or none (the last error set).
static fake_handle_record* entry_of(os_handle handle) {
    fake_handle_record* record = fake_use_handle(handle);
    if (!record || record->closed || record->kind != fake_handle_kind::entry) {
        fake_set_last_error(os_error_invalid_handle);
        return nullptr;
    }
    return record;
}


// Relative to a parent the name is one component of the parent's own path;
// a full path has the links above its last component followed. The entry
// itself is opened, whatever it is; it is refused while another open
// without delete sharing holds it.
static os_handle open_entry(os_handle parent, const char16_t* name, bool file_only) {
    std::lock_guard guard(fake_lock());
    std::string described = parent ? fake_hex(reinterpret_cast<uintptr_t>(parent)) + ", " + utf8(name) : utf8(name);
    if (fake_enter(parent ? "NtCreateFile" : "CreateFileW", described + (parent ? "" : ", entry") +
                                                                 (file_only ? ", no directory" : "")))
        return os_invalid_handle();
    std::u16string full;
    if (parent) {
        fake_handle_record* record = entry_of(parent);
        if (!record) return os_invalid_handle();
        full = record->path + u"\\" + name;
    } else {
        full = resolved(name);
    }
    uint32_t error = 0;
    if (attributes_of(full) == os_invalid_file_attributes)
        error = directory_exists(parent_of(full)) ? os_error_file_not_found : os_error_path_not_found;
    else if (file_only && (attributes_of(full) & os_file_attribute_directory))
        error = os_error_is_a_directory;
    else if (world().held_files.count(full) || open_here(full) || fake_entry_pinned(full))
        error = os_error_sharing_violation;
    if (error) {
        fake_set_last_error(error);
        return os_invalid_handle();
    }
    world().open_entries.insert(full);
    int open = static_cast<int>(world().open_entries.size());
    if (open > world().most_open_entries) world().most_open_entries = open;
    return fake_new_handle(fake_handle_kind::entry, full, 0);
}

os_handle os_open_entry(os_handle parent, const char16_t* name) { return open_entry(parent, name, false); }

os_handle os_open_file_entry(os_handle parent, const char16_t* name) { return open_entry(parent, name, true); }

bool os_get_entry_attributes(os_handle entry, uint32_t* attributes) {
    std::lock_guard guard(fake_lock());
    if (fake_enter("GetFileInformationByHandleEx", fake_hex(reinterpret_cast<uintptr_t>(entry)) + ", basic"))
        return false;
    fake_handle_record* record = entry_of(entry);
    if (!record) return false;
    *attributes = attributes_of(record->path);
    if (*attributes == os_invalid_file_attributes) return refuse(os_error_file_not_found);
    return true;
}

// On the entry itself, a link included.
bool os_set_entry_attributes(os_handle entry, uint32_t attributes) {
    std::lock_guard guard(fake_lock());
    if (fake_enter("SetFileInformationByHandle",
                   fake_hex(reinterpret_cast<uintptr_t>(entry)) + ", basic " + fake_hex(attributes)))
        return false;
    fake_handle_record* record = entry_of(entry);
    if (!record) return false;
    const uint32_t kinds = os_file_attribute_directory | os_file_attribute_normal | os_file_attribute_reparse_point;
    uint32_t kept = attributes & ~kinds;
    if (kept) world().attributes[record->path] = kept;
    else world().attributes.erase(record->path);
    return true;
}

// The listing is taken at the first step, as Windows fills its buffer.
bool os_next_entry(os_handle directory, os_find_data* data) {
    run_find_next_hook();
    std::lock_guard guard(fake_lock());
    if (fake_enter("NtQueryDirectoryFile", fake_hex(reinterpret_cast<uintptr_t>(directory)))) return false;
    fake_handle_record* record = entry_of(directory);
    if (!record) return false;
    if (!directory_exists(record->path)) return refuse(os_error_directory);
    auto key = reinterpret_cast<uintptr_t>(directory);
    auto search = world().searches.find(key);
    if (search == world().searches.end()) search = world().searches.emplace(key, listing(record->path, u"*")).first;
    if (search->second.empty()) return refuse(os_error_no_more_files);
    *data = search->second.front();
    search->second.erase(search->second.begin());
    return true;
}

// The entry's final path as final_paths gives it, "\\?\" and its path by default.
uint32_t os_get_entry_final_path(os_handle entry, char16_t* buffer, uint32_t room) {
    std::lock_guard guard(fake_lock());
    if (fake_enter("NtQueryObject", fake_hex(reinterpret_cast<uintptr_t>(entry)) + ", name")) return 0;
    fake_handle_record* record = entry_of(entry);
    if (!record) return 0;
    auto found = world().final_paths.find(record->path);
    return give_text(found == world().final_paths.end() ? u"\\\\?\\" + record->path : found->second, buffer, room);
}

bool os_delete_entry(os_handle entry) {
    std::lock_guard guard(fake_lock());
    if (fake_enter("SetFileInformationByHandle", fake_hex(reinterpret_cast<uintptr_t>(entry)) + ", disposition"))
        return false;
    fake_handle_record* record = entry_of(entry);
    if (!record) return false;
    uint32_t attributes = attributes_of(record->path);
    if (attributes == os_invalid_file_attributes) return refuse(os_error_file_not_found);
    if (attributes & os_file_attribute_readonly) return refuse(os_error_access_denied);
    bool plain_directory = (attributes & os_file_attribute_directory) && !(attributes & os_file_attribute_reparse_point);
    if (plain_directory && has_entries(record->path)) return refuse(os_error_dir_not_empty);
    record->delete_pending = true;
    return true;
}

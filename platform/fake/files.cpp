// The fake world: a file system of full paths (platform/fake/world_names.h).
// The calls are recorded with the path as given, so that tests see which
// form the logic used.
#include "platform/files.h"

#include "platform/fake/fake_world.h"
#include "platform/fake/world_listing.h"
#include "platform/fake/world_names.h"

// Carries out file and directory calls on maps keyed by full path, where contents, write times,
// attributes and links each have their own map. A call records itself, runs its checks in a fixed
// order, which decides the error when several apply, and changes the maps only after the last
// check. An open file is a handle record with a path and a read position; its bytes stay in the
// map and are looked up by that path at each read or write. An enumeration is a list stored under
// its handle, filled by the first find, used up by the next ones and dropped at the close.
os_handle os_create_file(const char16_t* path, uint32_t access, uint32_t share, uint32_t disposition,
                         uint32_t flags_and_attributes) {
    std::lock_guard guard(fake_lock());
    std::u16string name = fake_resolved(path);
    if (fake_enter("CreateFileW", utf8(path) + ", " + fake_hex(access) + ", " + fake_hex(share) + ", " +
                                      std::to_string(disposition) + ", " + fake_hex(flags_and_attributes)))
        return os_invalid_handle();
    fake_world& w = world();
    if (!fake_directory_exists(fake_parent_of(name))) {
        fake_set_last_error(os_error_path_not_found);
        return os_invalid_handle();
    }
    // A link is refused even if it leads to a file; it is not followed here.
    if (fake_directory_exists(name) || w.links.count(name)) {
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
    // Sharing is checked before anything is cleared, so a refused CREATE_ALWAYS leaves the
    // contents as they were.
    if (exists && fake_open_conflicts(name, access, share)) {
        fake_set_last_error(os_error_sharing_violation);
        return os_invalid_handle();
    }
    // An existing file opened with OPEN_ALWAYS or OPEN_EXISTING skips this and keeps its contents
    // and time. For a new name the index operator creates the empty entry.
    if (disposition == os_create_always || !exists) {
        w.files[name].clear();
        w.file_times[name] = w.system_time;
    }
    // OPEN_ALWAYS and CREATE_ALWAYS say so when the file was there.
    fake_set_last_error(exists ? os_error_already_exists : 0);
    os_handle handle = fake_new_handle(fake_handle_kind::file, name, 0);
    // fake_new_handle knows only kind, path and process, so the way the file was opened is added
    // to the stored record through a reference.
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
        // The hook is copied under the lock but run outside it, so that it can wait for another
        // thread that needs the world.
        hook = world().on_write;
    }
    if (hook) hook();
    std::lock_guard guard(fake_lock());
    // The handle is looked up only after the hook, so one that was closed in the meantime is
    // refused.
    fake_handle_record* record = fake_open_handle(file, fake_handle_kind::file);
    if (!record) return false;
    // Data goes to the end of the contents; the handle's position serves reads alone and does not
    // move.
    world().files[record->path].append(static_cast<const char*>(data), size);
    world().file_times[record->path] = world().system_time;
    return true;
}

bool os_read_file(os_handle file, void* data, uint32_t size, uint32_t* read) {
    *read = 0;
    if (fake_enter("ReadFile", fake_hex(reinterpret_cast<uintptr_t>(file)) + ", " + std::to_string(size)))
        return false;
    std::lock_guard guard(fake_lock());
    fake_handle_record* record = fake_open_handle(file, fake_handle_kind::file);
    if (!record) return false;
    const std::string& content = world().files[record->path];
    // With 10 bytes of contents, position 8 and size 4, left is 2, so 2 bytes are given and the
    // position becomes 10. The next read succeeds with a count of 0, which is how the end of the
    // file shows.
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
    fake_handle_record* record = fake_open_handle(file, fake_handle_kind::file);
    if (!record) return false;
    *size = world().files[record->path].size();
    return true;
}

bool os_get_last_write_time(os_handle file, uint64_t* time) {
    if (fake_enter("GetFileTime", fake_hex(reinterpret_cast<uintptr_t>(file)))) return false;
    std::lock_guard guard(fake_lock());
    fake_handle_record* record = fake_open_handle(file, fake_handle_kind::file);
    if (!record) return false;
    *time = world().file_times[record->path];
    return true;
}

bool os_set_last_write_time(os_handle file, uint64_t time) {
    if (fake_enter("SetFileTime", fake_hex(reinterpret_cast<uintptr_t>(file)) + ", " + std::to_string(time)))
        return false;
    std::lock_guard guard(fake_lock());
    fake_handle_record* record = fake_open_handle(file, fake_handle_kind::file);
    if (!record) return false;
    // This time lasts until the next write through os_write_file, which puts system_time in its
    // place.
    world().file_times[record->path] = time;
    return true;
}

// Closes a handle of any kind: an entry's deletion, marked through it, and
// a file's delete-on-close happen here.
bool os_close_handle(os_handle handle) {
    if (fake_enter("CloseHandle", fake_hex(reinterpret_cast<uintptr_t>(handle)))) return false;
    std::lock_guard guard(fake_lock());
    fake_handle_record* record = fake_use_handle(handle);
    // Records of closed handles stay in the world, which is how a second close is recognised and
    // refused.
    if (!record || record->closed) return fake_refuse(os_error_invalid_handle);
    auto waiting = world().waits_in_progress.find(reinterpret_cast<uintptr_t>(handle));
    // A close during another thread's wait is only noted for the test to find; the close itself
    // still goes ahead.
    if (waiting != world().waits_in_progress.end() && waiting->second > 0) {
        ++world().closes_during_wait;
        world().calls.push_back("CLOSE-DURING-WAIT(" + fake_hex(reinterpret_cast<uintptr_t>(handle)) + ")");
    }
    // Marked before the delete-on-close check below, which asks whether the path is still open and
    // must not count this handle.
    record->closed = true;
    if (record->kind == fake_handle_kind::entry) {
        // Erasing by iterator takes out one occurrence; erasing by path would also drop other open
        // handles on the same entry. It relies on each open entry handle having its path in the
        // multiset.
        world().open_entries.erase(world().open_entries.find(record->path));
        world().searches.erase(reinterpret_cast<uintptr_t>(handle));
        // The deletion comes last, once this handle no longer counts among the open entries.
        if (record->delete_pending) fake_erase_entry(record->path);
    }
    // While another handle here has the file open, closing this one leaves the file in place.
    if (record->kind == fake_handle_kind::file && record->delete_on_close && !fake_open_here(record->path)) {
        world().files.erase(record->path);
        world().file_times.erase(record->path);
    }
    return true;
}

bool os_create_directory(const char16_t* path) {
    std::lock_guard guard(fake_lock());
    if (fake_enter("CreateDirectoryW", utf8(path))) return false;
    return fake_make_directory(fake_resolved(path));
}

uint32_t os_get_file_attributes(const char16_t* path) {
    std::lock_guard guard(fake_lock());
    if (fake_enter("GetFileAttributesW", utf8(path))) return os_invalid_file_attributes;
    uint32_t attributes = fake_attributes_of(fake_resolved(path));
    // The helper's invalid value is turned into an error here. A missing parent gives
    // file-not-found as well, unlike the deletion and the file rename.
    if (attributes == os_invalid_file_attributes) fake_set_last_error(os_error_file_not_found);
    return attributes;
}

os_handle os_find_first_file(const char16_t* pattern, os_find_data* data) {
    std::lock_guard guard(fake_lock());
    if (fake_enter("FindFirstFileExW", utf8(pattern))) return os_invalid_handle();
    std::u16string full = fake_resolved(pattern);
    std::u16string dir = fake_parent_of(full);
    if (!fake_directory_exists(dir)) {
        fake_set_last_error(os_error_path_not_found);
        return os_invalid_handle();
    }
    // The part after the directory and its backslash is the pattern: for "C:\t\*" the directory is
    // "C:\t", 4 units long, and the text from unit 5 on is "*".
    std::vector<os_find_data> entries = fake_listing(dir, full.substr(dir.size() + 1));
    if (entries.empty()) {
        fake_set_last_error(os_error_file_not_found);
        return os_invalid_handle();
    }
    *data = entries.front();
    // The first entry is handed out now and the rest is kept as a fixed list, so later changes to
    // the directory do not show in this enumeration. Of three entries, two are stored, and the
    // third os_find_next_file fails with no more files.
    entries.erase(entries.begin());
    os_handle find = fake_new_handle(fake_handle_kind::find, dir, 0);
    world().searches[reinterpret_cast<uintptr_t>(find)] = entries;
    return find;
}

// The open enumeration behind `find`, or none (the last error set).
static std::vector<os_find_data>* search_of(os_handle find) {
    fake_handle_record* record = fake_open_handle(find, fake_handle_kind::find);
    if (!record) return nullptr;
    // An open find handle must also have its list in `searches`, even an empty one; an empty list
    // means the end, a missing one an invalid handle.
    auto search = world().searches.find(reinterpret_cast<uintptr_t>(find));
    if (search == world().searches.end()) {
        fake_set_last_error(os_error_invalid_handle);
        return nullptr;
    }
    return &search->second;
}

bool os_find_next_file(os_handle find, os_find_data* data) {
    // Runs before the lock is taken and before the call is recorded, so a test can change the
    // world between two steps.
    fake_run_find_next_hook();
    std::lock_guard guard(fake_lock());
    if (fake_enter("FindNextFileW", fake_hex(reinterpret_cast<uintptr_t>(find)))) return false;
    std::vector<os_find_data>* search = search_of(find);
    if (!search) return false;
    if (search->empty()) return fake_refuse(os_error_no_more_files);
    *data = search->front();
    search->erase(search->begin());
    return true;
}

bool os_find_close(os_handle find) {
    std::lock_guard guard(fake_lock());
    if (fake_enter("FindClose", fake_hex(reinterpret_cast<uintptr_t>(find)))) return false;
    // Refuses a handle of another kind or one already closed, so the record used below is known to
    // exist.
    if (!search_of(find)) return false;
    world().searches.erase(reinterpret_cast<uintptr_t>(find));
    // The record is marked, not removed, so that a later use of this handle can be told from an
    // unknown one.
    fake_use_handle(find)->closed = true;
    return true;
}

bool os_delete_file(const char16_t* path) {
    std::lock_guard guard(fake_lock());
    if (fake_enter("DeleteFileW", utf8(path))) return false;
    fake_world& w = world();
    std::u16string name = fake_resolved(path);
    auto link = w.links.find(name);
    if (link != w.links.end()) {
        // A link to a directory has to go through os_remove_directory; a link to a file is removed
        // here and its target stays.
        if (link->second.directory) return fake_refuse(os_error_access_denied);
        w.links.erase(link);
        return true;
    }
    if (fake_directory_exists(name)) return fake_refuse(os_error_access_denied);
    if (!w.files.count(name))
        return fake_refuse(fake_directory_exists(fake_parent_of(name)) ? os_error_file_not_found
                                                                       : os_error_path_not_found);
    // Sharing is checked before the read-only attribute, so a read-only file that is also held
    // reports the sharing violation.
    if (w.held_files.count(name) || fake_open_here(name) || fake_entry_pinned(name))
        return fake_refuse(os_error_sharing_violation);
    if (fake_attributes_of(name) & os_file_attribute_readonly) return fake_refuse(os_error_access_denied);
    // All three maps are cleared, or a new file of the same name would take over the old one's
    // attributes, read-only included.
    w.files.erase(name);
    w.file_times.erase(name);
    w.attributes.erase(name);
    return true;
}

bool os_rename_file(const char16_t* from, const char16_t* to, bool replace) {
    std::lock_guard guard(fake_lock());
    if (fake_enter("MoveFileExW", utf8(from) + ", " + utf8(to) + (replace ? ", 1" : ", 0"))) return false;
    fake_world& w = world();
    std::u16string source = fake_resolved(from), target = fake_resolved(to);
    // Only files are renamed here; a directory or a link as the source ends as not found.
    if (!w.files.count(source))
        return fake_refuse(fake_directory_exists(fake_parent_of(source)) ? os_error_file_not_found
                                                                         : os_error_path_not_found);
    if (!fake_directory_exists(fake_parent_of(target))) return fake_refuse(os_error_path_not_found);
    if (fake_directory_exists(target) || w.links.count(target)) return fake_refuse(os_error_access_denied);
    if (w.files.count(target) && !replace) return fake_refuse(os_error_already_exists);
    // Both names are checked, since replacing a target that is open is refused just like moving a
    // source that is.
    if (w.held_files.count(source) || fake_open_here(source) || w.held_files.count(target) || fake_open_here(target))
        return fake_refuse(os_error_sharing_violation);
    w.files[target] = w.files[source];
    // The write time moves with the contents: a rename does not count as a write.
    w.file_times[target] = w.file_times[source];
    w.files.erase(source);
    w.file_times.erase(source);
    return true;
}

// The paths at `from` and below it, moved to `to`: a set of paths, then a map by path.
static void move_paths(std::set<std::u16string, fake_name_less>& paths, const std::u16string& from,
                       const std::u16string& to) {
    // The paths are gathered first, because erasing and inserting during the loop would invalidate
    // its iterator or make it meet a path already moved.
    std::vector<std::u16string> moving;
    for (const std::u16string& path : paths)
        if (fake_at_or_below(path, from)) moving.push_back(path);
    for (const std::u16string& path : moving) {
        paths.erase(path);
        // Only the leading part is exchanged: from "C:\a" to "C:\b", the path "C:\a\x" keeps "\x"
        // and becomes "C:\b\x". For the directory itself the rest is empty.
        paths.insert(to + path.substr(from.size()));
    }
}

// The same for a map by path, whatever its values are. Each value is moved out before its old key
// is erased, then stored under the new one.
template <typename value>
static void move_paths(std::map<std::u16string, value, fake_name_less>& items, const std::u16string& from,
                       const std::u16string& to) {
    std::vector<std::u16string> moving;
    for (const auto& [path, item] : items)
        if (fake_at_or_below(path, from)) moving.push_back(path);
    for (const std::u16string& path : moving) {
        value item = std::move(items[path]);
        items.erase(path);
        items[to + path.substr(from.size())] = std::move(item);
    }
}

bool os_rename_directory(const char16_t* from, const char16_t* to) {
    // The names are used without fake_resolved, so they must be the plain full paths under which
    // the world keeps its entries.
    std::u16string source(from), target(to);
    if (fake_enter("MoveFileExW", utf8(source) + ", " + utf8(target) + ", 0")) return false;
    std::lock_guard guard(fake_lock());
    fake_world& w = world();
    // A link counts as a source of its own, whether or not its target exists.
    if (!w.directories.count(source) && !w.links.count(source)) return fake_refuse(os_error_file_not_found);
    if (w.directories.count(target) || w.files.count(target) || w.links.count(target))
        return fake_refuse(os_error_already_exists);
    if (fake_entry_pinned(source))
        return fake_refuse(os_error_sharing_violation);  // open below without delete sharing
    // Checked before the first map is touched, so a refusal cannot leave the tree half moved.
    for (const std::u16string& held : w.held_files)
        if (fake_at_or_below(held, source))
            return fake_refuse(os_error_access_denied);  // what Windows says for open files below
    // Each of these maps is keyed by path on its own, so one left out would keep its entries under
    // the old name. A new map whose entries should follow a rename belongs here too.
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

bool os_remove_directory(const char16_t* path) {
    std::lock_guard guard(fake_lock());
    if (fake_enter("RemoveDirectoryW", utf8(path))) return false;
    fake_world& w = world();
    std::u16string name = fake_resolved(path);
    auto link = w.links.find(name);
    if (link != w.links.end()) {
        // The counterpart of os_delete_file: a link to a file is refused here, and a link to a
        // directory there.
        if (!link->second.directory) return fake_refuse(os_error_directory);
        w.links.erase(link);  // the link alone: its target stays as it is
        return true;
    }
    if (w.files.count(name)) return fake_refuse(os_error_directory);
    if (fake_is_root(name)) return fake_refuse(os_error_access_denied);
    if (!fake_directory_exists(name)) return fake_refuse(os_error_file_not_found);
    if (fake_entry_pinned(name)) return fake_refuse(os_error_sharing_violation);
    // The count comes first so that the index operator does not add an empty attributes entry for
    // a directory that has none.
    if (w.attributes.count(name) && (w.attributes[name] & os_file_attribute_readonly))
        return fake_refuse(os_error_access_denied);
    // The last check, so a read-only directory that also has entries reports access denied, not
    // that it is not empty.
    if (fake_has_entries(name)) return fake_refuse(os_error_dir_not_empty);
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
    std::u16string name = fake_resolved(path);
    auto link = w.links.find(name);
    // One step only: the target is taken as the link stores it, without resolving it again.
    if (link != w.links.end()) name = link->second.target;
    // Tested after the link is followed, so a link whose target is missing fails as not found.
    if (!fake_directory_exists(name) && !w.files.count(name)) return fake_refuse(os_error_file_not_found);
    fake_keep_attributes(name, attributes);
    return true;
}

// As the system's call: the first of TMP, TEMP and USERPROFILE that is set
// and not empty, with a backslash at its end, else temp_path as it is (the
// Windows directory's place). No value is made absolute. One over
// MAX_PATH - 2 units fails with ERROR_FILENAME_EXCED_RANGE, without a look
// at the next variable, as Wine's does; Windows' contract is the same
// MAX_PATH + 1 units of answer at most.
uint32_t os_get_temp_path(uint32_t room, char16_t* buffer) {
    if (fake_enter("GetTempPathW", std::to_string(room))) return 0;
    std::lock_guard guard(fake_lock());
    const fake_world& w = world();
    std::u16string path = w.temp_path;  // with its backslash: MAX_PATH - 1 units at most
    // The limit also tells where the path came from: 259 for temp_path, 258 for a variable, which
    // leaves room for the backslash.
    size_t most = 259;
    for (const char16_t* name : {u"TMP", u"TEMP", u"USERPROFILE"}) {
        auto found = w.environment.find(name);
        if (found == w.environment.end() || found->second.empty()) continue;
        path = found->second;
        most = 258;
        break;
    }
    if (path.size() > most) {
        fake_set_last_error(os_error_filename_exced_range);
        return 0;
    }
    // A variable's value of 258 units without a backslash grows to 259 and is given; one of 259
    // units was refused above, even with its backslash. back() is valid because empty values were
    // skipped.
    if (most == 258 && path.back() != u'\\') path += u'\\';
    return fake_give_text(path, buffer, room);
}

uint32_t os_get_short_path_name(const char16_t* path, char16_t* buffer, uint32_t size) {
    std::u16string name(path);
    if (fake_enter("GetShortPathNameW", utf8(name) + ", " + std::to_string(size))) return 0;
    std::lock_guard guard(fake_lock());
    fake_world& w = world();
    // Only an existing entry has a short name. The path is looked up as given, without
    // fake_resolved.
    if (!fake_directory_exists(name) && !w.files.count(name)) {
        fake_set_last_error(os_error_file_not_found);
        return 0;
    }
    auto found = w.short_paths.find(name);
    // Where the test set no short form, the path comes back exactly as the caller wrote it.
    return fake_give_text(found == w.short_paths.end() ? name : found->second, buffer, size);
}

uint32_t os_call_final_path_by_handle(os_proc function, os_handle file, char16_t* buffer, uint32_t room,
                                      uint32_t flags) {
    (void)function;
    if (fake_enter("GetFinalPathNameByHandleW",
                   fake_hex(reinterpret_cast<uintptr_t>(file)) + ", " + std::to_string(room) + ", " +
                       std::to_string(flags)))
        return 0;
    std::lock_guard guard(fake_lock());
    // Looks the handle up without asking for a kind, since both files and entries carry a path;
    // the closed check therefore has to be made here.
    fake_handle_record* record = fake_use_handle(file);
    if (!record || record->closed) {
        fake_set_last_error(os_error_invalid_handle);
        return 0;
    }
    return fake_give_text(fake_final_path(record->path), buffer, room);
}

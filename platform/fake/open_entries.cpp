// The fake world: entries opened by handle on themselves. Each open entry's
// path is counted in open_entries while it is open, which pins it and the
// names above it (platform/fake/world_names.h); a deletion marked through
// the handle happens at its close (os_close_handle).
#include "platform/open_entries.h"

#include "platform/fake/fake_world.h"
#include "platform/fake/world_listing.h"
#include "platform/fake/world_names.h"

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
        fake_handle_record* record = fake_open_handle(parent, fake_handle_kind::entry);
        if (!record) return os_invalid_handle();
        full = record->path + u"\\" + name;
    } else {
        full = fake_resolved(name);
    }
    uint32_t error = 0;
    if (fake_attributes_of(full) == os_invalid_file_attributes)
        error = fake_directory_exists(fake_parent_of(full)) ? os_error_file_not_found : os_error_path_not_found;
    else if (file_only && (fake_attributes_of(full) & os_file_attribute_directory))
        error = os_error_is_a_directory;
    else if (world().held_files.count(full) || fake_open_here(full) || fake_entry_pinned(full))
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
    fake_handle_record* record = fake_open_handle(entry, fake_handle_kind::entry);
    if (!record) return false;
    *attributes = fake_attributes_of(record->path);
    if (*attributes == os_invalid_file_attributes) return fake_refuse(os_error_file_not_found);
    return true;
}

// On the entry itself, a link included.
bool os_set_entry_attributes(os_handle entry, uint32_t attributes) {
    std::lock_guard guard(fake_lock());
    if (fake_enter("SetFileInformationByHandle",
                   fake_hex(reinterpret_cast<uintptr_t>(entry)) + ", basic " + fake_hex(attributes)))
        return false;
    fake_handle_record* record = fake_open_handle(entry, fake_handle_kind::entry);
    if (!record) return false;
    fake_keep_attributes(record->path, attributes);
    return true;
}

// The listing is taken at the first step, as Windows fills its buffer.
bool os_next_entry(os_handle directory, os_find_data* data) {
    fake_run_find_next_hook();
    std::lock_guard guard(fake_lock());
    if (fake_enter("NtQueryDirectoryFile", fake_hex(reinterpret_cast<uintptr_t>(directory)))) return false;
    fake_handle_record* record = fake_open_handle(directory, fake_handle_kind::entry);
    if (!record) return false;
    if (!fake_directory_exists(record->path)) return fake_refuse(os_error_directory);
    auto key = reinterpret_cast<uintptr_t>(directory);
    auto search = world().searches.find(key);
    if (search == world().searches.end()) search = world().searches.emplace(key, fake_listing(record->path, u"*")).first;
    if (search->second.empty()) return fake_refuse(os_error_no_more_files);
    *data = search->second.front();
    search->second.erase(search->second.begin());
    return true;
}

// The entry's final path as final_paths gives it, "\\?\" and its path by default.
uint32_t os_get_entry_final_path(os_handle entry, char16_t* buffer, uint32_t room) {
    std::lock_guard guard(fake_lock());
    if (fake_enter("NtQueryObject", fake_hex(reinterpret_cast<uintptr_t>(entry)) + ", name")) return 0;
    fake_handle_record* record = fake_open_handle(entry, fake_handle_kind::entry);
    if (!record) return 0;
    return fake_give_text(fake_final_path(record->path), buffer, room);
}

bool os_delete_entry(os_handle entry) {
    std::lock_guard guard(fake_lock());
    if (fake_enter("SetFileInformationByHandle", fake_hex(reinterpret_cast<uintptr_t>(entry)) + ", disposition"))
        return false;
    fake_handle_record* record = fake_open_handle(entry, fake_handle_kind::entry);
    if (!record) return false;
    uint32_t attributes = fake_attributes_of(record->path);
    if (attributes == os_invalid_file_attributes) return fake_refuse(os_error_file_not_found);
    if (attributes & os_file_attribute_readonly) return fake_refuse(os_error_access_denied);
    bool plain_directory = (attributes & os_file_attribute_directory) && !(attributes & os_file_attribute_reparse_point);
    if (plain_directory && fake_has_entries(record->path)) return fake_refuse(os_error_dir_not_empty);
    record->delete_pending = true;
    return true;
}

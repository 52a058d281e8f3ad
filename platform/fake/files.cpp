// The fake world: a file system of full paths, compared without regard to
// letter case. Drive roots ("C:") always exist.
#include "platform/fake/fake_world.h"
#include "platform/files.h"
#include "platform/security.h"

#include <cstring>  // strnlen

static std::u16string parent_of(const std::u16string& path) {
    size_t cut = path.rfind(u'\\');
    return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}

static bool is_root(const std::u16string& path) { return path.size() == 2 && path[1] == u':'; }

static bool directory_exists(const std::u16string& path) {
    return is_root(path) || world().directories.count(path) != 0;
}

os_handle os_create_file(const char16_t* path, uint32_t access, uint32_t share, uint32_t disposition,
                         uint32_t flags_and_attributes) {
    std::u16string name(path);
    if (fake_enter("CreateFileW", utf8(name) + ", " + fake_hex(access) + ", " + fake_hex(share) + ", " +
                                      std::to_string(disposition) + ", " + fake_hex(flags_and_attributes)))
        return os_invalid_handle();
    std::lock_guard guard(fake_lock());
    fake_world& w = world();
    if (!directory_exists(parent_of(name))) {
        fake_set_last_error(os_error_path_not_found);
        return os_invalid_handle();
    }
    if (directory_exists(name)) {
        fake_set_last_error(os_error_access_denied);
        return os_invalid_handle();
    }
    if (disposition == os_open_existing) {
        if (!w.files.count(name)) {
            fake_set_last_error(os_error_file_not_found);
            return os_invalid_handle();
        }
    } else if (disposition == os_create_always) {
        w.files[name].clear();
    }
    return fake_new_handle(fake_handle_kind::file, name, 0);
}

bool os_write_file(os_handle file, const void* data, uint32_t size) {
    if (fake_enter("WriteFile", fake_hex(reinterpret_cast<uintptr_t>(file)) + ", " + std::to_string(size)))
        return false;
    std::lock_guard guard(fake_lock());
    fake_handle_record* record = fake_use_handle(file);
    if (!record || record->closed || record->kind != fake_handle_kind::file) {
        fake_set_last_error(6);  // ERROR_INVALID_HANDLE
        return false;
    }
    world().files[record->path].append(static_cast<const char*>(data), size);
    return true;
}

bool os_close_handle(os_handle handle) {
    if (fake_enter("CloseHandle", fake_hex(reinterpret_cast<uintptr_t>(handle)))) return false;
    std::lock_guard guard(fake_lock());
    fake_handle_record* record = fake_use_handle(handle);
    if (!record || record->closed) {
        fake_set_last_error(6);  // ERROR_INVALID_HANDLE
        return false;
    }
    auto waiting = world().waits_in_progress.find(reinterpret_cast<uintptr_t>(handle));
    if (waiting != world().waits_in_progress.end() && waiting->second > 0) {
        ++world().closes_during_wait;
        world().calls.push_back("CLOSE-DURING-WAIT(" + fake_hex(reinterpret_cast<uintptr_t>(handle)) + ")");
    }
    record->closed = true;
    return true;
}

// Makes the directory when its name is free and its parent exists.
static bool make_directory(const std::u16string& name) {
    if (directory_exists(name) || world().files.count(name)) {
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
    std::u16string name(path);
    if (fake_enter("CreateDirectoryW", utf8(name))) return false;
    std::lock_guard guard(fake_lock());
    return make_directory(name);
}

static std::string sid_text(const os_sid* sid) {
    const char* text = reinterpret_cast<const char*>(sid->bytes);
    return std::string(text, strnlen(text, os_sid_capacity));
}

bool os_create_directory_secured(const char16_t* path, const os_directory_security* security) {
    std::u16string name(path);
    fake_directory_security given{sid_text(security->owner), security->dacl_protected, {}};
    std::string described = "owner " + given.owner + (given.dacl_protected ? ", protected" : "");
    for (uint32_t i = 0; i < security->entry_count && i < os_directory_entries_capacity; ++i) {
        const os_access_entry& entry = security->entries[i];
        given.entries.push_back({sid_text(entry.sid), entry.mask, entry.flags});
        described += ", allow " + given.entries.back().sid + " " + fake_hex(entry.mask) + " " + fake_hex(entry.flags);
    }
    if (fake_enter("CreateDirectoryW", utf8(name) + ", " + described)) return false;
    std::lock_guard guard(fake_lock());
    if (!make_directory(name)) return false;
    world().directory_security[name] = given;
    return true;
}

uint32_t os_get_file_attributes(const char16_t* path) {
    std::u16string name(path);
    if (fake_enter("GetFileAttributesW", utf8(name))) return os_invalid_file_attributes;
    std::lock_guard guard(fake_lock());
    if (directory_exists(name)) return os_file_attribute_directory;
    if (world().files.count(name)) return os_file_attribute_normal;
    fake_set_last_error(os_error_file_not_found);
    return os_invalid_file_attributes;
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
        fake_set_last_error(6);  // ERROR_INVALID_HANDLE
        return 0;
    }
    auto found = world().final_paths.find(record->path);
    std::u16string final_path = found == world().final_paths.end() ? u"\\\\?\\" + record->path : found->second;
    return give_text(final_path, buffer, room);
}

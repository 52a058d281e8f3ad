// The fake world: directories and processes as the reaper sees them. A
// SID is its text, zero-terminated in the SID's bytes; LocalSystem is
// "S-1-5-18".
#include "platform/examination.h"

#include <cstring>  // strncmp

#include "platform/fake/fake_world.h"

// Answers questions about directories and processes from the records that a test put into the
// world. Inspection by path and by open handle end in the same lookup, which settles whether the
// entry exists, copies its record out and then corrects what kind of entry it is. The process
// query and the child listing likewise share one function for a process's state. The static
// helpers rely on their callers to hold the lock, and a call that a test scripted to fail returns
// before it reads any record.
static void give_facts(const fake_directory_facts& found, os_directory_facts* facts) {
    facts->creation_time = found.creation_time;
    facts->reparse_point = false;
    facts->label_level = found.label_level;
    fake_give_sid(&facts->owner, found.owner);
    facts->dacl_present = found.dacl_present;
    // The loop is bounded by the record alone, so the caller must refuse a list over
    // os_acl_entries_capacity first, as inspect does.
    facts->entry_count = static_cast<uint32_t>(found.entries.size());
    for (uint32_t i = 0; i < facts->entry_count; ++i) {
        const fake_acl_entry& entry = found.entries[i];
        facts->entries[i] = {entry.type, entry.flags, entry.mask, {}};
        fake_give_sid(&facts->entries[i].sid, entry.sid);
    }
}

// A link is reported as itself, with the record at its own path; so is a
// file that has a record. The lock is held.
static bool inspect(const std::u16string& name, os_directory_facts* facts) {
    fake_world& w = world();
    auto found = w.directory_facts.find(name);
    auto link = w.links.find(name);
    // Existence and the record are separate matters: an entry without a record is denied, while a
    // record whose entry is gone counts as not found.
    bool exists = w.directories.count(name) || link != w.links.end() || w.files.count(name);
    if (found == w.directory_facts.end() || !exists) {
        fake_set_last_error(exists ? os_error_access_denied : os_error_file_not_found);
        return false;
    }
    if (found->second.entries.size() > os_acl_entries_capacity) return fake_refuse(os_error_insufficient_buffer);
    give_facts(found->second, facts);
    // give_facts leaves this field alone and clears reparse_point, so the kind of entry must be
    // set after it, and a link's own kind last.
    facts->directory = w.directories.count(name) != 0;
    if (link != w.links.end()) {
        facts->reparse_point = true;
        facts->directory = link->second.directory;
    }
    return true;
}

bool os_inspect_directory(const char16_t* path, os_directory_facts* facts) {
    std::u16string name(path);
    if (fake_enter("GetSecurityInfo", utf8(name))) return false;
    std::lock_guard guard(fake_lock());
    return inspect(name, facts);
}

bool os_inspect_open_directory(os_handle entry, os_directory_facts* facts) {
    if (fake_enter("GetSecurityInfo", fake_hex(reinterpret_cast<uintptr_t>(entry)))) return false;
    std::lock_guard guard(fake_lock());
    // The handle only supplies the path it was opened on; the facts are those that the record
    // holds now, not those at the opening.
    fake_handle_record* record = fake_open_handle(entry, fake_handle_kind::entry);
    if (!record) return false;
    return inspect(record->path, facts);
}

bool os_set_creation_time(const char16_t* path, uint64_t time) {
    std::u16string name(path);
    if (fake_enter("SetFileTime", utf8(name) + ", " + std::to_string(time))) return false;
    std::lock_guard guard(fake_lock());
    auto found = world().directory_facts.find(name);
    if (found == world().directory_facts.end()) {
        fake_set_last_error(os_error_access_denied);
        return false;
    }
    found->second.creation_time = time;
    return true;
}

bool os_sids_equal(const os_sid* a, const os_sid* b) {
    // The comparison ends at the first zero byte, so whatever follows the terminator in either SID
    // does not matter.
    return std::strncmp(reinterpret_cast<const char*>(a->bytes), reinterpret_cast<const char*>(b->bytes),
                        os_sid_capacity) == 0;
}

bool os_sid_is_local_system(const os_sid* sid) {
    os_sid system;
    fake_give_sid(&system, "S-1-5-18");
    return os_sids_equal(sid, &system);
}

// The state of a process, the own one included; the lock is held.
static os_process_state process_state(uint32_t process_id, uint64_t* creation_time) {
    fake_world& w = world();
    // The own process is answered from the world's own fields, ahead of any entry in `processes`
    // with the same id.
    if (process_id == w.process_id) {
        *creation_time = w.process_creation_time;
        return os_process_running;
    }
    auto found = w.processes.find(process_id);
    // An ended process looks like one that never was; a running one that cannot be opened is
    // unknown instead. Neither case writes creation_time.
    if (found == w.processes.end() || !found->second.running) return os_process_none;
    if (!found->second.accessible) return os_process_unknown;
    *creation_time = found->second.creation_time;
    return os_process_running;
}

os_process_state os_query_process(uint32_t process_id, uint64_t* creation_time) {
    if (fake_enter("GetProcessTimes", std::to_string(process_id))) return os_process_unknown;
    std::lock_guard guard(fake_lock());
    return process_state(process_id, creation_time);
}

bool os_find_child_processes(uint32_t parent_id, os_process_facts* children, uint32_t capacity, uint32_t* count) {
    *count = 0;
    if (fake_enter("CreateToolhelp32Snapshot", "children of " + std::to_string(parent_id))) return false;
    std::lock_guard guard(fake_lock());
    for (const auto& [id, process] : world().processes) {
        // A process that has ended is no longer in the snapshot.
        if (process.parent_id != parent_id || !process.running) continue;
        // The check comes before the write, so an exact fit succeeds. With room for two and three
        // running children, two are filled in, count stays 2 and the call fails.
        if (*count == capacity) {
            fake_set_last_error(os_error_insufficient_buffer);
            return false;
        }
        os_process_facts& child = children[(*count)++];
        // The time starts at 0 because process_state leaves it alone for a child it cannot open,
        // which is then listed as unknown with time 0.
        child = {id, os_process_none, 0};
        child.state = process_state(id, &child.creation_time);
    }
    return true;
}

bool os_visit_process_modules(uint32_t process_id, os_module_visitor visit, void* context) {
    if (fake_enter("CreateToolhelp32Snapshot", "modules of " + std::to_string(process_id))) return false;
    std::vector<std::u16string> modules;
    {
        std::lock_guard guard(fake_lock());
        auto found = world().processes.find(process_id);
        if (found == world().processes.end() || !found->second.running || !found->second.modules_readable) {
            fake_set_last_error(os_error_access_denied);
            return false;
        }
        // The paths are copied so that the visitor runs without this lock and may change the world
        // without upsetting the loop.
        modules = found->second.modules;
    }
    // A visitor that answers false ends the walk early, which still counts as success.
    for (const std::u16string& module : modules)
        if (!visit(module.c_str(), context)) break;
    return true;
}

// The fake world: the process's token, and directories (and label probes)
// made with a descriptor. A SID is its text, zero-terminated in the SID's
// bytes.
#include "platform/security.h"

#include "platform/fake/fake_world.h"
#include "platform/fake/world_names.h"

bool os_get_token_user(os_sid* sid) {
    if (fake_enter("GetTokenInformation", "TokenUser")) return false;
    std::lock_guard guard(fake_lock());
    fake_give_sid(sid, world().token_user);
    return true;
}

bool os_get_token_app_container(os_sid* sid, bool* present) {
    *present = false;
    if (fake_enter("GetTokenInformation", "TokenAppContainerSid")) return false;
    std::lock_guard guard(fake_lock());
    *present = !world().token_app_container.empty();
    if (*present) fake_give_sid(sid, world().token_app_container);
    return true;
}

// Both outputs are written only on success; a scripted failure leaves them as they were.
bool os_get_token_integrity(uint32_t* level, bool* elevated) {
    if (fake_enter("GetTokenInformation", "TokenIntegrityLevel")) return false;
    std::lock_guard guard(fake_lock());
    *level = world().token_integrity;
    *elevated = world().token_elevated;
    return true;
}

// The descriptor as given, and as the calls' record describes it.
static fake_directory_security given_security(const os_directory_security* security, std::string* described) {
    fake_directory_security given{fake_sid_text(security->owner), security->dacl_protected, {}};
    *described = "owner " + given.owner + (given.dacl_protected ? ", protected" : "");
    for (uint32_t i = 0; i < security->entry_count && i < os_directory_entries_capacity; ++i) {
        const os_access_entry& entry = security->entries[i];
        given.entries.push_back({fake_sid_text(entry.sid), entry.mask, entry.flags});
        *described += ", allow " + given.entries.back().sid + " " + fake_hex(entry.mask) + " " + fake_hex(entry.flags);
    }
    given.label_level = security->label_level;
    if (given.label_level) *described += ", label " + fake_hex(given.label_level) + " no-write-up 0x3";
    return given;
}

bool os_create_directory_secured(const char16_t* path, const os_directory_security* security) {
    std::lock_guard guard(fake_lock());
    std::u16string name = fake_resolved(path);
    std::string described;
    fake_directory_security given = given_security(security, &described);
    if (fake_enter("CreateDirectoryW", utf8(path) + ", " + described)) return false;
    if (!fake_make_directory(name)) return false;
    world().directory_security[name] = given;
    // Read back as given: an owner and its allowed entries.
    fake_directory_facts facts{world().system_time, given.owner, true, {}, world().keeps_labels ? given.label_level : 0};
    for (const fake_access_entry& entry : given.entries) facts.entries.push_back({0, entry.flags, entry.mask, entry.sid});
    world().directory_facts[name] = facts;
    return true;
}

// The file is never seen: it goes as its handle closes, before anyone looks.
bool os_probe_label(const char16_t* path, const os_directory_security* security, uint32_t* level) {
    std::string described;
    fake_directory_security given = given_security(security, &described);
    if (fake_enter("CreateFileW", utf8(path) + ", probe, " + described)) return false;
    std::lock_guard guard(fake_lock());
    std::u16string name = fake_resolved(path);
    if (fake_name_taken(name) || !fake_directory_exists(fake_parent_of(name)))
        return fake_refuse(fake_name_taken(name) ? os_error_file_exists : os_error_path_not_found);
    *level = world().keeps_labels ? given.label_level : 0;
    return true;
}

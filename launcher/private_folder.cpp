// A privileged launcher must never be made to delete or run files that
// somebody else could have put there: a junction swapped in under a folder
// that another user may write to is the classic way.
#include "launcher/private_folder.h"

// What others may be allowed at most: to read and to execute (traverse).
constexpr uint32_t read_and_execute =
    os_file_generic_read | os_file_generic_execute | os_generic_read | os_generic_execute;

bool begin_private_judge(private_judge* judge) {
    judge->label_level = 0;
    return os_get_token_user(&judge->user) && os_get_token_app_container(&judge->container, &judge->in_container);
}

bool raised_label_level(uint32_t* level) {
    uint32_t token_level = 0;
    bool elevated = false;
    if (!os_get_token_integrity(&token_level, &elevated)) return false;
    bool raised = elevated || token_level > os_integrity_medium;
    *level = !raised ? 0 : token_level != 0 ? token_level : os_integrity_high;
    return true;
}

os_directory_security private_folder_security(const private_judge* judge) {
    constexpr uint8_t inherited_below = os_object_inherit_ace | os_container_inherit_ace;
    os_directory_security security = {&judge->user, true, 1, {{&judge->user, os_file_all_access, inherited_below}}, 0};
    if (judge->in_container)
        security.entries[security.entry_count++] = {&judge->container, os_file_all_access, inherited_below};
    return security;
}

static bool is_trusted(const private_judge* judge, const os_sid* sid) {
    return os_sids_equal(sid, &judge->user) || os_sid_is_local_system(sid) ||
           (judge->in_container && os_sids_equal(sid, &judge->container));
}

// Inherit-only entries are judged too: they would rule what is made below.
static bool only_trusted_may_write(const private_judge* judge, const os_directory_facts* facts) {
    if (!facts->dacl_present) return false;
    for (uint32_t i = 0; i < facts->entry_count; ++i) {
        const os_acl_entry& entry = facts->entries[i];
        if (entry.type == os_access_denied_ace_type) continue;  // it only takes rights away
        if (entry.type != os_access_allowed_ace_type) return false;
        if ((entry.mask & ~read_and_execute) != 0 && !is_trusted(judge, &entry.sid)) return false;
    }
    return true;
}

bool is_private(const private_judge* judge, const os_directory_facts* facts) {
    if (!facts->directory || facts->reparse_point) return false;
    if (!os_sids_equal(&facts->owner, &judge->user)) return false;
    if (!only_trusted_may_write(judge, facts)) return false;
    return facts->label_level >= judge->label_level;
}

bool is_private_directory(const private_judge* judge, const char16_t* path, uint64_t* creation_time) {
    os_directory_facts facts;
    if (!os_inspect_directory(path, &facts) || !is_private(judge, &facts)) return false;
    *creation_time = facts.creation_time;
    return true;
}

bool may_remove_private(os_handle root, const void* context) {
    os_directory_facts facts;
    return os_inspect_open_directory(root, &facts) && is_private(static_cast<const private_judge*>(context), &facts);
}

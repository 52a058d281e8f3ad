// Only Win32 specific code: the token's user, and directories and probes
// created with a descriptor of their own.
#include "platform/security.h"
#include "platform/win32/security_calls.h"
#include "platform/win32/win32.h"

static_assert(os_sid_capacity == SECURITY_MAX_SID_SIZE && os_file_all_access == FILE_ALL_ACCESS &&
              os_object_inherit_ace == OBJECT_INHERIT_ACE && os_container_inherit_ace == CONTAINER_INHERIT_ACE &&
              os_integrity_medium == SECURITY_MANDATORY_MEDIUM_RID &&
              os_integrity_high == SECURITY_MANDATORY_HIGH_RID);

// TokenAppContainerSid, which older SDKs do not name.
constexpr int token_app_container_sid = 31;

// Room for TOKEN_USER or TOKEN_APPCONTAINER_INFORMATION and the SID behind it.
constexpr DWORD token_information_room = 256;

// The token's information of `kind`, copied into `information`; false with
// the last error.
static bool query_token(int kind, void* information) {
    const win_security_calls* calls = win_security();
    HANDLE token = win_process_token();
    if (!calls || !token) return false;
    DWORD length = 0;
    return calls->get_token_information(token, static_cast<TOKEN_INFORMATION_CLASS>(kind), information,
                                        token_information_room, &length) != 0;
}

bool os_get_token_user(os_sid* sid) {
    alignas(8) unsigned char information[token_information_room];
    if (!query_token(TokenUser, information)) return false;
    return win_copy_sid(win_security(), sid, reinterpret_cast<TOKEN_USER*>(information)->User.Sid);
}

bool os_get_token_app_container(os_sid* sid, bool* present) {
    *present = false;
    alignas(8) unsigned char information[token_information_room];
    if (!query_token(token_app_container_sid, information)) {
        // Before Windows 8 the class is unknown: there are no AppContainers.
        return GetLastError() == ERROR_INVALID_PARAMETER;
    }
    PSID container = reinterpret_cast<TOKEN_APPCONTAINER_INFORMATION*>(information)->TokenAppContainer;
    if (!container) return true;
    *present = win_copy_sid(win_security(), sid, container);
    return *present;
}

bool os_get_token_integrity(uint32_t* level, bool* elevated) {
    alignas(8) unsigned char information[token_information_room];
    if (!query_token(TokenIntegrityLevel, information)) return false;
    if (!win_integrity_level(win_security(), reinterpret_cast<TOKEN_MANDATORY_LABEL*>(information)->Label.Sid, level))
        return false;
    if (!query_token(TokenElevation, information)) return false;
    *elevated = reinterpret_cast<TOKEN_ELEVATION*>(information)->TokenIsElevated != 0;
    return true;
}

// The SACL of one mandatory label at `level`, no-write-up, inherited below
// (where the object has anything below); false with the last error.
static bool make_label(const win_security_calls* calls, ACL* sacl, DWORD room, uint32_t level) {
    alignas(8) unsigned char sid_bytes[SECURITY_MAX_SID_SIZE];
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_MANDATORY_LABEL_AUTHORITY;
    PSID sid = sid_bytes;
    if (!calls->initialize_sid(sid, &authority, 1)) return false;
    *calls->get_sid_sub_authority(sid, 0) = level;
    if (!calls->initialize_acl(sacl, room, ACL_REVISION)) return false;
    return calls->add_mandatory_ace(sacl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                    SYSTEM_MANDATORY_LABEL_NO_WRITE_UP, sid) != 0;
}

// An absolute descriptor and the ACLs it points into.
struct built_descriptor {
    SECURITY_DESCRIPTOR descriptor;
    // ACL header, then per entry the ACE without its SidStart placeholder and the SID.
    alignas(8) unsigned char acl[sizeof(ACL) + os_directory_entries_capacity *
                                                  (sizeof(ACCESS_ALLOWED_ACE) + os_sid_capacity)];
    alignas(8) unsigned char sacl[sizeof(ACL) + sizeof(SYSTEM_MANDATORY_LABEL_ACE) + SECURITY_MAX_SID_SIZE];
};

// `security` as a descriptor in `built`; false with the last error.
static bool build_descriptor(const win_security_calls* calls, const os_directory_security* security,
                             built_descriptor* built) {
    ACL* acl = reinterpret_cast<ACL*>(built->acl);
    if (security->entry_count > os_directory_entries_capacity) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!calls->initialize_acl(acl, sizeof built->acl, ACL_REVISION)) return false;
    for (uint32_t i = 0; i < security->entry_count; ++i) {
        const os_access_entry& entry = security->entries[i];
        PSID sid = const_cast<uint8_t*>(entry.sid->bytes);
        if (!calls->add_access_allowed_ace_ex(acl, ACL_REVISION, entry.flags, entry.mask, sid)) return false;
    }
    SECURITY_DESCRIPTOR* descriptor = &built->descriptor;
    if (!calls->initialize_security_descriptor(descriptor, SECURITY_DESCRIPTOR_REVISION)) return false;
    if (!calls->set_security_descriptor_owner(descriptor, const_cast<uint8_t*>(security->owner->bytes), FALSE))
        return false;
    if (!calls->set_security_descriptor_dacl(descriptor, TRUE, acl, FALSE)) return false;
    if (security->dacl_protected &&
        !calls->set_security_descriptor_control(descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return false;
    // Set in the creating descriptor: the object is never without it.
    ACL* sacl = reinterpret_cast<ACL*>(built->sacl);
    return security->label_level == 0 ||
           (make_label(calls, sacl, sizeof built->sacl, security->label_level) &&
            calls->set_security_descriptor_sacl(descriptor, TRUE, sacl, FALSE));
}

bool os_create_directory_secured(const char16_t* path, const os_directory_security* security) {
    const win_security_calls* calls = win_security();
    built_descriptor built;
    if (!calls || !build_descriptor(calls, security, &built)) return false;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &built.descriptor, FALSE};
    char16_t room[win_path_room];
    return CreateDirectoryW(win_extended(path, room), &attributes) != 0;
}

bool os_probe_label(const char16_t* path, const os_directory_security* security, uint32_t* level) {
    const win_security_calls* calls = win_security();
    built_descriptor built;
    if (!calls || !build_descriptor(calls, security, &built)) return false;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &built.descriptor, FALSE};
    char16_t room[win_path_room];
    HANDLE probe = CreateFileW(win_extended(path, room), READ_CONTROL | DELETE, 0, &attributes, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return false;
    alignas(8) unsigned char bytes[win_descriptor_room];
    DWORD needed = 0;
    bool read = calls->get_kernel_object_security(probe, LABEL_SECURITY_INFORMATION, bytes, sizeof bytes, &needed) != 0;
    if (read) *level = win_label_level(calls, bytes);
    DWORD error = GetLastError();
    CloseHandle(probe);
    SetLastError(error);
    return read;
}

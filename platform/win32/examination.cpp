// Only Win32 specific code: directories and processes as the reaper sees
// them. Every directory entry is opened on the entry itself, never on what
// a reparse point leads to.
#include "platform/examination.h"
#include "platform/win32/security_calls.h"
#include "platform/win32/win32.h"

#include <tlhelp32.h>  // CreateToolhelp32Snapshot, Process32FirstW, Process32NextW

static_assert(os_access_allowed_ace_type == ACCESS_ALLOWED_ACE_TYPE &&
              os_access_denied_ace_type == ACCESS_DENIED_ACE_TYPE && os_file_generic_read == FILE_GENERIC_READ &&
              os_file_generic_execute == FILE_GENERIC_EXECUTE && os_generic_execute == GENERIC_EXECUTE);

// Sharing everything, deletion included, keeps a look at an entry from blocking others that use,
// rename or remove it meanwhile.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// CreateFileW opens a directory only with backup semantics; the second flag stops at a link
// instead of following it.
constexpr DWORD entry_itself = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

// The DACL's entries into the facts; false with the last error.
static bool store_entries(const win_security_calls* calls, ACL* dacl, os_directory_facts* facts) {
    // The distinction matters: a missing DACL grants everybody full access, while a present one
    // with no entries grants nobody any.
    facts->dacl_present = dacl != nullptr;
    facts->entry_count = 0;
    if (!dacl) return true;
    // A longer list fails as a whole, so the caller does not judge a directory by part of its
    // entries.
    if (dacl->AceCount > os_acl_entries_capacity) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!calls->get_ace(dacl, i, &ace)) return false;
        const ACE_HEADER* header = static_cast<const ACE_HEADER*>(ace);
        // The entry is counted before its type is looked at, so a type not decoded below still
        // appears in the list, with its type and flags but a zero mask and SID.
        os_acl_entry& entry = facts->entries[facts->entry_count++];
        entry = {};
        entry.type = header->AceType;
        entry.flags = header->AceFlags;
        if (entry.type != ACCESS_ALLOWED_ACE_TYPE && entry.type != ACCESS_DENIED_ACE_TYPE) continue;
        // ACCESS_DENIED_ACE has the same layout.
        ACCESS_ALLOWED_ACE* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        entry.mask = allowed->Mask;
        // SidStart is only the first four bytes of the SID; the rest follows it inside the entry.
        if (!win_copy_sid(calls, &entry.sid, &allowed->SidStart)) return false;
    }
    return true;
}

// Owner, DACL and label from the open entry, read at once; false with the
// last error. A label that cannot be read counts as none: then the owner
// and the DACL are read without it.
static bool read_descriptor(HANDLE entry, os_directory_facts* facts) {
    const win_security_calls* calls = win_security();
    if (!calls) return false;
    constexpr SECURITY_INFORMATION owner_and_dacl = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    alignas(8) unsigned char bytes[win_descriptor_room];
    PSECURITY_DESCRIPTOR descriptor = bytes;
    DWORD needed = 0;
    // Asking for all three parts in one call gives a consistent picture; the second call runs only
    // when this one fails.
    bool labelled = calls->get_kernel_object_security(entry, owner_and_dacl | LABEL_SECURITY_INFORMATION, descriptor,
                                                      sizeof bytes, &needed) != 0;
    if (!labelled && !calls->get_kernel_object_security(entry, owner_and_dacl, descriptor, sizeof bytes, &needed))
        return false;
    PSID owner = nullptr;
    ACL* dacl = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    if (!calls->get_security_descriptor_owner(descriptor, &owner, &defaulted) ||
        !calls->get_security_descriptor_dacl(descriptor, &present, &dacl, &defaulted))
        return false;
    // Both pointers lead into the local `bytes`, so what they point at is copied into the facts
    // before this function returns.
    if (!win_copy_sid(calls, &facts->owner, owner) || !store_entries(calls, present ? dacl : nullptr, facts))
        return false;
    // 0 means that no label was read, be it absent or refused.
    facts->label_level = labelled ? win_label_level(calls, descriptor) : 0;
    return true;
}

// Opens the entry at `path` for just the two rights the inspection needs, READ_CONTROL for the
// descriptor and FILE_READ_ATTRIBUTES for the basic information, and leaves the rest to
// os_inspect_open_directory.
bool os_inspect_directory(const char16_t* path, os_directory_facts* facts) {
    char16_t room[win_path_room];
    HANDLE entry = CreateFileW(win_extended(path, room), READ_CONTROL | FILE_READ_ATTRIBUTES, share_all, nullptr,
                               OPEN_EXISTING, entry_itself, nullptr);
    if (entry == INVALID_HANDLE_VALUE) return false;
    bool ok = os_inspect_open_directory(entry, facts);
    // The error is saved around CloseHandle, which may change it, so that the caller sees why the
    // inspection failed.
    DWORD error = GetLastError();
    CloseHandle(entry);
    SetLastError(error);
    return ok;
}

// The handle needs READ_CONTROL and FILE_READ_ATTRIBUTES, and it stays open for the caller. On
// false the facts may be partly filled. An entry that is no directory is no failure: `directory`
// tells, and the caller has to look at it.
bool os_inspect_open_directory(os_handle entry, os_directory_facts* facts) {
    // The basic information, not GetFileInformationByHandle's, which also
    // asks the volume for its serial number (under Wine, a round trip to
    // its mount manager).
    FILE_BASIC_INFO information;
    if (!GetFileInformationByHandleEx(entry, FileBasicInfo, &information, sizeof information)) return false;
    facts->creation_time = static_cast<uint64_t>(information.CreationTime.QuadPart);
    facts->directory = (information.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts->reparse_point = (information.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return read_descriptor(entry, facts);
}

bool os_set_creation_time(const char16_t* path, uint64_t time) {
    char16_t room[win_path_room];
    HANDLE entry = CreateFileW(win_extended(path, room), FILE_WRITE_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                               entry_itself, nullptr);
    if (entry == INVALID_HANDLE_VALUE) return false;
    // The low half comes first: 0x100000002 splits into 2 and 1. The null pointers below leave the
    // access and write times as they are.
    FILETIME created = {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    bool ok = SetFileTime(entry, &created, nullptr, nullptr) != 0;
    DWORD error = GetLastError();
    CloseHandle(entry);
    SetLastError(error);
    return ok;
}

bool os_sids_equal(const os_sid* a, const os_sid* b) {
    const win_security_calls* calls = win_security();
    PSID x = const_cast<uint8_t*>(a->bytes);
    PSID y = const_cast<uint8_t*>(b->bytes);
    // Both are checked first because EqualSid is defined only for valid SIDs. False therefore also
    // covers a malformed SID and security calls that cannot be had, not just two different users.
    return calls && calls->is_valid_sid(x) && calls->is_valid_sid(y) && calls->equal_sid(x, y);
}

bool os_sid_is_local_system(const os_sid* sid) {
    const win_security_calls* calls = win_security();
    PSID value = const_cast<uint8_t*>(sid->bytes);
    // As in os_sids_equal, a malformed SID or missing security calls answer false.
    return calls && calls->is_valid_sid(value) && calls->is_well_known_sid(value, WinLocalSystemSid);
}

os_process_state os_query_process(uint32_t process_id, uint64_t* creation_time) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    // An invalid parameter is how the system reports that no process has this id. Other errors,
    // such as a denied access, prove nothing about the process, so its state stays unknown.
    if (!process) return GetLastError() == ERROR_INVALID_PARAMETER ? os_process_none : os_process_unknown;
    os_process_state state = os_process_unknown;
    DWORD code = 0;
    FILETIME created, exited, kernel, user;
    // An ended process can still be opened while somebody holds a handle to it, so the exit code
    // decides. *creation_time is written only when both queries succeed; otherwise it keeps the
    // caller's value.
    if (GetExitCodeProcess(process, &code) && GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        state = code == STILL_ACTIVE ? os_process_running : os_process_none;
        *creation_time = win_time_value(created);
    }
    CloseHandle(process);
    return state;
}

// Lists the processes that record `parent_id` as their creator. That record outlives the parent
// and ids are reused, so a match alone does not prove the relation; the creation time stored with
// each child lets a caller compare ages.
bool os_find_child_processes(uint32_t parent_id, os_process_facts* children, uint32_t capacity, uint32_t* count) {
    *count = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    bool fits = true;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        // The idle process names itself as its parent.
        if (entry.th32ParentProcessID != parent_id || entry.th32ProcessID == parent_id) continue;
        // Only a child beyond the capacity clears this: exactly `capacity` children still succeed,
        // and on failure the array holds the first `capacity` of them.
        fits = *count < capacity;
        if (!fits) break;
        os_process_facts& child = children[(*count)++];
        child = {entry.th32ProcessID, os_process_none, 0};
        // The process may have ended since the snapshot, so its state is asked afresh; the
        // creation time stays 0 when it cannot be read.
        child.state = os_query_process(child.process_id, &child.creation_time);
    }
    CloseHandle(snapshot);
    // Set after CloseHandle, so that closing cannot replace it.
    if (!fits) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return fits;
}

bool os_visit_process_modules(uint32_t process_id, os_module_visitor visit, void* context) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, process_id);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    MODULEENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
        entry.szExePath[MAX_PATH - 1] = 0;
        // The path lies in `entry`, which the next module overwrites, so a visitor copies what it
        // wants to keep. A visitor that answers false ends the walk early, and the function still
        // answers true.
        if (!visit(seam_text(entry.szExePath), context)) break;
    }
    CloseHandle(snapshot);
    return true;
}

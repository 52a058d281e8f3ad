// Only Win32 specific code: directories and processes as the reaper sees
// them. Every directory entry is opened on the entry itself, never on what
// a reparse point leads to.
#include "platform/examination.h"
#include "platform/win32/win32.h"

#include <aclapi.h>    // GetSecurityInfo
#include <tlhelp32.h>  // CreateToolhelp32Snapshot, Process32FirstW, Process32NextW

static_assert(os_access_allowed_ace_type == ACCESS_ALLOWED_ACE_TYPE &&
              os_access_denied_ace_type == ACCESS_DENIED_ACE_TYPE && os_file_generic_read == FILE_GENERIC_READ &&
              os_file_generic_execute == FILE_GENERIC_EXECUTE && os_generic_read == GENERIC_READ &&
              os_generic_execute == GENERIC_EXECUTE);

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD entry_itself = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

static bool store_sid(os_sid* sid, PSID source) {
    if (!source || !IsValidSid(source)) {
        SetLastError(ERROR_INVALID_SID);
        return false;
    }
    return CopySid(os_sid_capacity, sid->bytes, source) != 0;
}

// The DACL's entries into the facts; false with the last error.
static bool store_entries(ACL* dacl, os_directory_facts* facts) {
    facts->dacl_present = dacl != nullptr;
    facts->entry_count = 0;
    if (!dacl) return true;
    if (dacl->AceCount > os_acl_entries_capacity) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return false;
        const ACE_HEADER* header = static_cast<const ACE_HEADER*>(ace);
        os_acl_entry& entry = facts->entries[facts->entry_count++];
        entry = {};
        entry.type = header->AceType;
        entry.flags = header->AceFlags;
        if (entry.type != ACCESS_ALLOWED_ACE_TYPE && entry.type != ACCESS_DENIED_ACE_TYPE) continue;
        // ACCESS_DENIED_ACE has the same layout.
        ACCESS_ALLOWED_ACE* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        entry.mask = allowed->Mask;
        if (!store_sid(&entry.sid, &allowed->SidStart)) return false;
    }
    return true;
}

// Owner and DACL from the open entry; false with the last error.
static bool read_descriptor(HANDLE entry, os_directory_facts* facts) {
    PSID owner = nullptr;
    ACL* dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = GetSecurityInfo(entry, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                  &owner, nullptr, &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return false;
    }
    bool ok = store_sid(&facts->owner, owner) && store_entries(dacl, facts);
    error = GetLastError();
    LocalFree(descriptor);
    SetLastError(error);
    return ok;
}

// The integrity level of the entry's mandatory label; 0 without one, or
// when it cannot be read.
static uint32_t label_level_of(HANDLE entry) {
    ACL* sacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(entry, SE_FILE_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, &sacl,
                        &descriptor) != ERROR_SUCCESS)
        return 0;
    uint32_t level = 0;
    for (DWORD i = 0; sacl && i < sacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(sacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE)
            continue;
        PSID sid = &static_cast<SYSTEM_MANDATORY_LABEL_ACE*>(ace)->SidStart;
        if (IsValidSid(sid) && *GetSidSubAuthorityCount(sid) > 0)
            level = *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1u);
        break;
    }
    LocalFree(descriptor);
    return level;
}

bool os_inspect_directory(const char16_t* path, os_directory_facts* facts) {
    char16_t room[win_path_room];
    HANDLE entry = CreateFileW(win_extended(path, room), READ_CONTROL | FILE_READ_ATTRIBUTES, share_all, nullptr,
                               OPEN_EXISTING, entry_itself, nullptr);
    if (entry == INVALID_HANDLE_VALUE) return false;
    bool ok = os_inspect_open_directory(entry, facts);
    DWORD error = GetLastError();
    CloseHandle(entry);
    SetLastError(error);
    return ok;
}

bool os_inspect_open_directory(os_handle entry, os_directory_facts* facts) {
    BY_HANDLE_FILE_INFORMATION information;
    bool ok = GetFileInformationByHandle(entry, &information) != 0;
    if (ok) {
        facts->creation_time = win_time_value(information.ftCreationTime);
        facts->directory = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        facts->reparse_point = (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        ok = read_descriptor(entry, facts);
    }
    if (ok) facts->label_level = label_level_of(entry);
    return ok;
}

bool os_set_creation_time(const char16_t* path, uint64_t time) {
    char16_t room[win_path_room];
    HANDLE entry = CreateFileW(win_extended(path, room), FILE_WRITE_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                               entry_itself, nullptr);
    if (entry == INVALID_HANDLE_VALUE) return false;
    FILETIME created = {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    bool ok = SetFileTime(entry, &created, nullptr, nullptr) != 0;
    DWORD error = GetLastError();
    CloseHandle(entry);
    SetLastError(error);
    return ok;
}

bool os_sids_equal(const os_sid* a, const os_sid* b) {
    PSID x = const_cast<uint8_t*>(a->bytes);
    PSID y = const_cast<uint8_t*>(b->bytes);
    return IsValidSid(x) && IsValidSid(y) && EqualSid(x, y);
}

bool os_sid_is_local_system(const os_sid* sid) {
    PSID value = const_cast<uint8_t*>(sid->bytes);
    return IsValidSid(value) && IsWellKnownSid(value, WinLocalSystemSid);
}

os_process_state os_query_process(uint32_t process_id, uint64_t* creation_time) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (!process) return GetLastError() == ERROR_INVALID_PARAMETER ? os_process_none : os_process_unknown;
    os_process_state state = os_process_unknown;
    DWORD code = 0;
    FILETIME created, exited, kernel, user;
    if (GetExitCodeProcess(process, &code) && GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        state = code == STILL_ACTIVE ? os_process_running : os_process_none;
        *creation_time = win_time_value(created);
    }
    CloseHandle(process);
    return state;
}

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
        fits = *count < capacity;
        if (!fits) break;
        os_process_facts& child = children[(*count)++];
        child = {entry.th32ProcessID, os_process_none, 0};
        child.state = os_query_process(child.process_id, &child.creation_time);
    }
    CloseHandle(snapshot);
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
        if (!visit(seam_text(entry.szExePath), context)) break;
    }
    CloseHandle(snapshot);
    return true;
}

// Examination for the reaping of killed runs' directories: a directory's
// creation time, owner and DACL, read without following a reparse point;
// its rename and its creation time set anew; whether a process still runs
// and since when; the processes that a given process id created.
#pragma once

#include <cstdint>  // uint8_t, uint32_t, uint64_t

#include "platform/files.h"  // os_generic_read
#include "platform/security.h"
#include "platform/types.h"

constexpr uint8_t os_access_allowed_ace_type = 0;
constexpr uint8_t os_access_denied_ace_type = 1;
// FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, and their generic forms (with
// os_generic_read of platform/files.h): the rights that let nobody write,
// add or delete.
constexpr uint32_t os_file_generic_read = 0x120089;
constexpr uint32_t os_file_generic_execute = 0x1200A0;
constexpr uint32_t os_generic_execute = 0x20000000;
constexpr uint32_t os_acl_entries_capacity = 16;
constexpr uint32_t os_child_processes_capacity = 16;

// One entry of a DACL as stored. The SID is read for the access-allowed and
// access-denied types only; any other type is left for the logic to refuse.
struct os_acl_entry {
    uint8_t type;
    uint8_t flags;  // inheritance
    uint32_t mask;
    os_sid sid;
};

// What a directory entry is, from one handle opened on the entry itself.
struct os_directory_facts {
    uint64_t creation_time;  // 100-ns units since 1601, as FILETIME
    bool directory;
    bool reparse_point;   // a junction, link or mount point: the entry itself, never its target
    uint32_t label_level; // its mandatory label's integrity level (os_integrity_*); 0 without one
    os_sid owner;
    bool dacl_present;    // false: a null DACL, which lets everyone do everything
    uint32_t entry_count;
    os_acl_entry entries[os_acl_entries_capacity];
};

enum os_process_state : uint8_t {
    os_process_none,     // no process has the id (ERROR_INVALID_PARAMETER), or it has ended
    os_process_running,  // its creation time is known
    os_process_unknown,  // it exists but may not be opened or queried
};

struct os_process_facts {
    uint32_t process_id;
    os_process_state state;
    uint64_t creation_time;  // for a running process
};

// Opens the entry at `path` without following a reparse point
// (FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS) and reads its
// attributes, creation time, owner and DACL from that one handle. Answers
// false with the last error when it cannot be opened or read, or (with
// ERROR_INSUFFICIENT_BUFFER) when the DACL holds more entries than fit.
// The label is read with them; one that cannot be read counts as none.
bool os_inspect_directory(const char16_t* path, os_directory_facts* facts);
// The same from an entry already open with READ_CONTROL and
// FILE_READ_ATTRIBUTES (platform/open_entries.h).
bool os_inspect_open_directory(os_handle entry, os_directory_facts* facts);
// Sets the creation time of the entry at `path`, opened without following
// a reparse point; false with the last error.
bool os_set_creation_time(const char16_t* path, uint64_t time);
// EqualSid.
bool os_sids_equal(const os_sid* a, const os_sid* b);
// Whether the SID is LocalSystem's (S-1-5-18).
bool os_sid_is_local_system(const os_sid* sid);
// OpenProcess with PROCESS_QUERY_LIMITED_INFORMATION, GetExitCodeProcess and
// GetProcessTimes: answers the state of the process with this id, and its
// creation time when it runs. One that ended with the code STILL_ACTIVE
// counts as running.
os_process_state os_query_process(uint32_t process_id, uint64_t* creation_time);
// The processes whose parent id is `parent_id`, from one process snapshot,
// each queried as os_query_process does. Answers false when the snapshot
// cannot be taken or holds more of them than `capacity`; *count is the
// number of records written.
bool os_find_child_processes(uint32_t parent_id, os_process_facts* children, uint32_t capacity, uint32_t* count);
// Asked for each module's path in a module snapshot; answers whether to go on.
using os_module_visitor = bool (*)(const char16_t* path, void* context);
// Hands `visit` the path of every module loaded in the process, from one
// module snapshot (CreateToolhelp32Snapshot with TH32CS_SNAPMODULE), until
// it answers false. Answers false when the snapshot cannot be taken.
bool os_visit_process_modules(uint32_t process_id, os_module_visitor visit, void* context);

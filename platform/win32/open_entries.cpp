// Only Win32 specific code: directory entries opened by handle. The opens
// relative to a directory and the listing through its handle are ntdll's
// (NtCreateFile, NtQueryDirectoryFile), looked up once: kernel32 has no
// call that opens a name relative to a handle.
#include "platform/open_entries.h"
#include "platform/win32/win32.h"

#include <winternl.h>  // NTSTATUS, UNICODE_STRING, OBJECT_ATTRIBUTES, IO_STATUS_BLOCK

#include <atomic>  // std::atomic

// ERROR_DIRECTORY_NOT_SUPPORTED, which the headers do not name.
constexpr DWORD error_directory_not_supported = 336;
static_assert(os_error_is_a_directory == error_directory_not_supported);

// Everything the walk does through the handle, and nothing more.
constexpr DWORD entry_access =
    DELETE | READ_CONTROL | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
// Read and write, but no delete: nobody renames or removes the entry while it is open.
constexpr DWORD entry_share = FILE_SHARE_READ | FILE_SHARE_WRITE;
// Opens a link itself rather than its target. Synchronous mode makes calls on the handle finish
// before they return, and it requires the SYNCHRONIZE right in entry_access.
constexpr ULONG entry_options = FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT;
constexpr NTSTATUS status_no_more_files = static_cast<NTSTATUS>(0x80000006);
constexpr NTSTATUS status_file_is_a_directory = static_cast<NTSTATUS>(0xC00000BA);
constexpr int file_directory_information = 1;
// One listed entry with a name of up to 1000 units.
constexpr uint32_t listing_room = 2048;

// FILE_DIRECTORY_INFORMATION, which the headers do not give.
struct directory_information {
    // The field order and types must match what ntdll writes, since os_next_entry reads its raw
    // buffer through this struct. file_name is only the start of the text, which has no
    // terminator.
    ULONG next_entry_offset;
    ULONG file_index;
    LARGE_INTEGER creation_time;
    LARGE_INTEGER last_access_time;
    LARGE_INTEGER last_write_time;
    LARGE_INTEGER change_time;
    LARGE_INTEGER end_of_file;
    LARGE_INTEGER allocation_size;
    ULONG file_attributes;
    ULONG file_name_length;  // in bytes
    WCHAR file_name[1];
};

using nt_create_file_function = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                                 PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using nt_query_directory_file_function = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID,
                                                          ULONG, int, BOOLEAN, PUNICODE_STRING, BOOLEAN);
using nt_status_to_error_function = ULONG(NTAPI*)(NTSTATUS);
using nt_query_object_function = NTSTATUS(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
constexpr int object_name_information = 1;

// An export of ntdll, which every process has loaded; kept once found.
static void* ntdll_function(std::atomic<void*>* kept, const char* name) {
    // Relaxed order is enough: threads that race here look up the same export and store the same
    // address, and no other data depends on it.
    void* function = kept->load(std::memory_order_relaxed);
    if (function) return function;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    function = ntdll ? reinterpret_cast<void*>(GetProcAddress(ntdll, name)) : nullptr;
    // A failed lookup stores null, which reads as not yet looked up, so the next call tries again.
    kept->store(function, std::memory_order_relaxed);
    return function;
}

static std::atomic<void*> nt_create_file_kept;
static std::atomic<void*> nt_query_directory_file_kept;
static std::atomic<void*> nt_status_to_error_kept;
static std::atomic<void*> nt_query_object_kept;

// Sets the last error from an NTSTATUS; answers false.
static bool fail_with(NTSTATUS status) {
    auto to_error = reinterpret_cast<nt_status_to_error_function>(
        ntdll_function(&nt_status_to_error_kept, "RtlNtStatusToDosError"));
    // Without the converter a general failure is set, so that callers do not see a stale error.
    SetLastError(to_error ? to_error(status) : ERROR_GEN_FAILURE);
    return false;
}

// Opens an existing entry by its name under parent. The name goes to the kernel without Win32's
// path clean-up, and each failure sets the last error and returns the invalid handle.
static os_handle open_relative(os_handle parent, const char16_t* name, ULONG options) {
    auto create = reinterpret_cast<nt_create_file_function>(ntdll_function(&nt_create_file_kept, "NtCreateFile"));
    if (!create) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return os_invalid_handle();
    }
    size_t length = 0;
    while (name[length]) ++length;
    // UNICODE_STRING counts bytes in 16 bits: 0x7FFF units make 65534 bytes, which fits, while
    // 0x8000 units would wrap to 0.
    if (length == 0 || length > 0x7FFF) {
        SetLastError(ERROR_INVALID_NAME);
        return os_invalid_handle();
    }
    UNICODE_STRING text;
    text.Length = static_cast<USHORT>(length * 2);
    text.MaximumLength = text.Length;
    text.Buffer = const_cast<wchar_t*>(win_text(name));
    OBJECT_ATTRIBUTES attributes;
    // The name is resolved from the parent's handle, not from a path, so renaming a directory
    // further up cannot lead the open elsewhere. Case is ignored, as Win32 does by default.
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK io = {};
    HANDLE entry = nullptr;
    NTSTATUS status = create(&entry, entry_access, &attributes, &io, nullptr, 0, entry_share, FILE_OPEN,
                             entry_options | options, nullptr, 0);
    // Tested before the general conversion, which would turn this status into access denied and
    // hide that the entry is a directory.
    if (status == status_file_is_a_directory) {
        SetLastError(error_directory_not_supported);
        return os_invalid_handle();
    }
    // Errors and warnings are negative as an NTSTATUS; success and informational values are not.
    if (status < 0) {
        fail_with(status);
        return os_invalid_handle();
    }
    return entry;
}

// The option makes the open fail on a directory, which the caller sees as os_error_is_a_directory.
os_handle os_open_file_entry(os_handle parent, const char16_t* name) {
    return open_relative(parent, name, FILE_NON_DIRECTORY_FILE);
}

os_handle os_open_entry(os_handle parent, const char16_t* name) {
    // With a parent, name is relative to it. With null, name is a path for Win32, which is how a
    // walk gets its first handle.
    if (parent) return open_relative(parent, name, 0);
    char16_t room[win_path_room];
    // Mirrors the relative open: same access and sharing, and links opened themselves. CreateFileW
    // opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
    return CreateFileW(win_extended(name, room), entry_access, entry_share, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Asks through the handle, so the answer concerns the opened entry whatever its path names by now.
bool os_get_entry_attributes(os_handle entry, uint32_t* attributes) {
    FILE_BASIC_INFO basic = {};
    if (!GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof basic)) return false;
    *attributes = basic.FileAttributes;
    return true;
}

bool os_set_entry_attributes(os_handle entry, uint32_t attributes) {
    FILE_BASIC_INFO basic = {};  // times of 0 stay as they are
    basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;  // 0 would change nothing
    return SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic) != 0;
}

// Each call yields one entry, and the position lives in the directory handle, so two listings over
// one handle would share it. Unlike take_find_data, this leaves last_write_time and size in data
// untouched.
bool os_next_entry(os_handle directory, os_find_data* data) {
    auto query = reinterpret_cast<nt_query_directory_file_function>(
        ntdll_function(&nt_query_directory_file_kept, "NtQueryDirectoryFile"));
    if (!query) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return false;
    }
    // Aligned to 8 for the LARGE_INTEGER fields read from it.
    alignas(8) unsigned char listing[listing_room];
    IO_STATUS_BLOCK io = {};
    // TRUE asks for a single entry, so next_entry_offset need not be followed. The final FALSE
    // continues the scan instead of restarting it.
    NTSTATUS status = query(directory, nullptr, nullptr, nullptr, &io, listing, listing_room,
                            file_directory_information, TRUE, nullptr, FALSE);
    // This status is negative too, so it must be tested before the general failure check to report
    // a plain end.
    if (status == status_no_more_files) {
        SetLastError(ERROR_NO_MORE_FILES);
        return false;
    }
    if (status < 0) return fail_with(status);
    const directory_information* found = reinterpret_cast<const directory_information*>(listing);
    data->attributes = found->file_attributes;
    // This information class carries no reparse tag; a link shows only in its attributes.
    data->reparse_tag = 0;
    data->creation_time = static_cast<uint64_t>(found->creation_time.QuadPart);
    uint32_t units = found->file_name_length / 2;
    // One unit is kept for the terminator: a name of 259 units fits in 260, while one of 260 is
    // reported empty rather than cut to a name that could match another entry.
    if (units >= os_find_name_capacity) units = 0;  // no name of the walk's: reported empty
    for (uint32_t i = 0; i < units; ++i) data->name[i] = static_cast<char16_t>(found->file_name[i]);
    data->name[units] = 0;
    return true;
}

// Gives the object's name as the kernel knows it, which starts with a device such as
// \Device\HarddiskVolume3 and not with a drive letter. Returns 0 on failure.
uint32_t os_get_entry_final_path(os_handle entry, char16_t* buffer, uint32_t room) {
    auto query = reinterpret_cast<nt_query_object_function>(ntdll_function(&nt_query_object_kept, "NtQueryObject"));
    if (!query) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return 0;
    }
    // OBJECT_NAME_INFORMATION: a UNICODE_STRING, its text behind it.
    alignas(8) unsigned char information[sizeof(UNICODE_STRING) + 2 * (os_final_path_room + 1)];
    ULONG length = 0;
    NTSTATUS status = query(entry, object_name_information, information, sizeof information, &length);
    if (status < 0) {
        fail_with(status);
        return 0;
    }
    const UNICODE_STRING* name = reinterpret_cast<const UNICODE_STRING*>(information);
    uint32_t units = name->Length / 2;
    // Too small a buffer is left untouched and the needed size, terminator included, is returned.
    // For 10 units, a room of 10 gives 11, and a room of 11 gets the text and gives 10. A result
    // of at least room therefore means nothing was copied.
    if (units + 1 > room) return units + 1;
    for (uint32_t i = 0; i < units; ++i) buffer[i] = static_cast<char16_t>(name->Buffer[i]);
    buffer[units] = 0;
    return units;
}

// Only marks the entry: it disappears once its last handle is closed. The handle needs DELETE
// access, which entry_access includes. A directory must be empty, and a read-only entry is refused
// until os_set_entry_attributes clears that attribute.
bool os_delete_entry(os_handle entry) {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Files, directories and the path queries of the file system. On the
// Windows side every path that has an extended-length form
// (platform/extended_path.h) reaches the system in that form, so that paths
// over 260 units work whatever the system's long-path policy.
#pragma once

#include <cstdint>  // uint32_t, uint64_t

#include "platform/types.h"

// Access rights.
constexpr uint32_t os_generic_read = 0x80000000;
constexpr uint32_t os_generic_write = 0x40000000;
constexpr uint32_t os_delete_access = 0x10000;  // DELETE
constexpr uint32_t os_file_read_data = 0x1;
constexpr uint32_t os_file_write_data = 0x2;
constexpr uint32_t os_file_write_attributes = 0x100;
constexpr uint32_t os_file_share_read = 0x1;
constexpr uint32_t os_file_share_write = 0x2;
constexpr uint32_t os_file_share_delete = 0x4;
constexpr uint32_t os_create_always = 2;
constexpr uint32_t os_open_existing = 3;
constexpr uint32_t os_create_new = 1;
constexpr uint32_t os_open_always = 4;
constexpr uint32_t os_file_flag_delete_on_close = 0x04000000;
constexpr uint32_t os_file_attribute_readonly = 0x1;
constexpr uint32_t os_file_attribute_directory = 0x10;
constexpr uint32_t os_file_attribute_normal = 0x80;
constexpr uint32_t os_file_attribute_reparse_point = 0x400;
constexpr uint32_t os_invalid_file_attributes = 0xFFFFFFFF;
// The tags of a junction (or mount point) and of a symbolic link.
constexpr uint32_t os_io_reparse_tag_mount_point = 0xA0000003;
constexpr uint32_t os_io_reparse_tag_symlink = 0xA000000C;
constexpr uint32_t os_find_name_capacity = 260;  // MAX_PATH: a name, terminator included

// One entry of a directory enumeration: the fields of WIN32_FIND_DATAW that
// the logic reads.
struct os_find_data {
    uint32_t attributes;
    uint32_t reparse_tag;    // with os_file_attribute_reparse_point, the point's tag; 0 otherwise
    uint64_t creation_time;    // 100-ns units since 1601, as FILETIME
    uint64_t last_write_time;  // the same units
    uint64_t size;             // a file's, in bytes
    char16_t name[os_find_name_capacity];
};

// CreateFileW with no security attributes and no template file; answers
// os_invalid_handle() on failure.
os_handle os_create_file(const char16_t* path, uint32_t access, uint32_t share, uint32_t disposition,
                         uint32_t flags_and_attributes);
// WriteFile without an overlapped record; the count written is not reported.
bool os_write_file(os_handle file, const void* data, uint32_t size);
// ReadFile without an overlapped record; *read is the count read (0 at the end).
bool os_read_file(os_handle file, void* data, uint32_t size, uint32_t* read);
// GetFileSizeEx.
bool os_get_file_size(os_handle file, uint64_t* size);
// GetFileTime and SetFileTime of the last-write time alone.
bool os_get_last_write_time(os_handle file, uint64_t* time);
bool os_set_last_write_time(os_handle file, uint64_t time);
bool os_close_handle(os_handle handle);
// CreateDirectoryW with no security attributes.
bool os_create_directory(const char16_t* path);
uint32_t os_get_file_attributes(const char16_t* path);
// FindFirstFileExW with FindExInfoBasic and FIND_FIRST_EX_LARGE_FETCH:
// the first entry matching `pattern` (a directory's path and "\*", say) in
// *data. Answers the enumeration, or os_invalid_handle() with the last
// error (ERROR_FILE_NOT_FOUND when nothing matches).
os_handle os_find_first_file(const char16_t* pattern, os_find_data* data);
// FindNextFileW: false with ERROR_NO_MORE_FILES after the last entry.
bool os_find_next_file(os_handle find, os_find_data* data);
bool os_find_close(os_handle find);
// DeleteFileW: removes a file, or a symbolic link to a file as the link.
bool os_delete_file(const char16_t* path);
// RemoveDirectoryW: removes an empty directory, or a junction, mount point
// or directory link as the link alone, whatever lies behind it.
bool os_remove_directory(const char16_t* path);
// MoveFileExW of a file on the same volume, with MOVEFILE_REPLACE_EXISTING
// when `replace`; false with the last error.
bool os_rename_file(const char16_t* from, const char16_t* to, bool replace);
// MoveFileExW of a directory with no flags: a rename on the same volume that never copies
// and never replaces; false with the last error (a directory that holds
// open or mapped files is refused).
bool os_rename_directory(const char16_t* from, const char16_t* to);
// GetDiskFreeSpaceExW: the bytes that the caller may still write on the
// volume of the directory at `path`.
bool os_get_disk_free_space(const char16_t* path, uint64_t* available);
// SetFileAttributesW.
bool os_set_file_attributes(const char16_t* path, uint32_t attributes);
// GetTempPathW: writes at most `room` units into `buffer`. It answers
// MAX_PATH + 1 units at most; for a longer directory it fails
// (ERROR_FILENAME_EXCED_RANGE under Wine).
uint32_t os_get_temp_path(uint32_t room, char16_t* buffer);
// GetShortPathNameW; `buffer` may be none with size 0 to ask for the room
// needed. A path over MAX_PATH works whatever the long-path policy, and the
// answer comes in the form the path was given (plain or extended).
uint32_t os_get_short_path_name(const char16_t* path, char16_t* buffer, uint32_t size);
// Calls a GetFinalPathNameByHandleW looked up at run time.
uint32_t os_call_final_path_by_handle(os_proc function, os_handle file, char16_t* buffer, uint32_t room,
                                      uint32_t flags);

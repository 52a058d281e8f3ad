// Directory entries opened by handle, for the removal walk: each entry is
// opened on itself (never on what a reparse point leads to), judged, listed
// and deleted through that one handle, and a directory held open this way
// can be neither renamed nor removed by anybody else, so that no name the
// walk stands on can be swapped under it.
#pragma once

#include <cstdint>  // uint32_t

#include "platform/files.h"
#include "platform/types.h"

// Opens an entry for listing, reading and changing its attributes, reading
// its descriptor and deletion, sharing read and write but not delete, on
// the entry itself: with `parent` none, the one at the full path `name`
// (CreateFileW with FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
// else the entry `name`, one component, of the directory open at `parent`
// (NtCreateFile with `parent` as the root directory: no path is resolved
// again, however deep the directory lies). Answers os_invalid_handle() with
// the last error.
os_handle os_open_entry(os_handle parent, const char16_t* name);
// The same relative open of an entry that is no directory
// (FILE_NON_DIRECTORY_FILE), so that its kind needs no query: a directory,
// or a link to one, is refused with os_error_is_a_directory.
os_handle os_open_file_entry(os_handle parent, const char16_t* name);
// The open entry's attributes (GetFileInformationByHandleEx, FileBasicInfo).
bool os_get_entry_attributes(os_handle entry, uint32_t* attributes);
// Sets them through the handle (SetFileInformationByHandle, FileBasicInfo):
// the entry itself changes, never a link's target.
bool os_set_entry_attributes(os_handle entry, uint32_t attributes);
// The next entry of the directory open at `directory`, listed through the
// handle one at a time (NtQueryDirectoryFile): its name and attributes in
// *data (a name that does not fit is reported empty). False with
// ERROR_NO_MORE_FILES after the last.
bool os_next_entry(os_handle directory, os_find_data* data);
// The most units of a final path that os_get_entry_final_path reads.
constexpr uint32_t os_final_path_room = 8204;
// The path that the handle reaches, as the system names the open object
// (NtQueryObject, ObjectNameInformation: what GetFinalPathNameByHandleW
// builds on, in the system's own form, e.g. "\Device\HarddiskVolume3\..."; Wine's
// GetFinalPathNameByHandleW fails past 260 units). Entries opened relative
// to a directory's handle are named after it. Answers its length, or the
// room it needs when that is more than `room`, or 0 with the last error.
uint32_t os_get_entry_final_path(os_handle entry, char16_t* buffer, uint32_t room);
// Marks the open entry for deletion at its close (SetFileInformationByHandle,
// FileDispositionInfo); refused for a directory that is not empty and for a
// read-only entry.
bool os_delete_entry(os_handle entry);

// Only Win32 specific code: files, directories and path queries.
#include "platform/files.h"
#include "platform/win32/win32.h"

static_assert(os_generic_read == GENERIC_READ && os_generic_write == GENERIC_WRITE && os_delete_access == DELETE &&
              os_file_write_data == FILE_WRITE_DATA && os_file_share_read == FILE_SHARE_READ &&
              os_file_share_write == FILE_SHARE_WRITE && os_file_share_delete == FILE_SHARE_DELETE &&
              os_create_always == CREATE_ALWAYS && os_open_existing == OPEN_EXISTING &&
              os_file_attribute_readonly == FILE_ATTRIBUTE_READONLY &&
              os_file_attribute_directory == FILE_ATTRIBUTE_DIRECTORY &&
              os_file_attribute_normal == FILE_ATTRIBUTE_NORMAL &&
              os_file_attribute_reparse_point == FILE_ATTRIBUTE_REPARSE_POINT &&
              os_invalid_file_attributes == INVALID_FILE_ATTRIBUTES && os_find_name_capacity == MAX_PATH &&
              os_io_reparse_tag_mount_point == IO_REPARSE_TAG_MOUNT_POINT &&
              os_io_reparse_tag_symlink == IO_REPARSE_TAG_SYMLINK);
static_assert(os_create_new == CREATE_NEW && os_open_always == OPEN_ALWAYS && os_file_read_data == FILE_READ_DATA &&
              os_file_write_attributes == FILE_WRITE_ATTRIBUTES &&
              os_file_flag_delete_on_close == FILE_FLAG_DELETE_ON_CLOSE && os_error_file_exists == ERROR_FILE_EXISTS);
static_assert(sizeof(os_find_data::name) == sizeof(WIN32_FIND_DATAW::cFileName));
static_assert(os_error_file_not_found == ERROR_FILE_NOT_FOUND && os_error_path_not_found == ERROR_PATH_NOT_FOUND &&
              os_error_access_denied == ERROR_ACCESS_DENIED && os_error_invalid_handle == ERROR_INVALID_HANDLE &&
              os_error_not_enough_memory == ERROR_NOT_ENOUGH_MEMORY && os_error_no_more_files == ERROR_NO_MORE_FILES &&
              os_error_sharing_violation == ERROR_SHARING_VIOLATION &&
              os_error_invalid_parameter == ERROR_INVALID_PARAMETER && os_error_disk_full == ERROR_DISK_FULL &&
              os_error_insufficient_buffer == ERROR_INSUFFICIENT_BUFFER &&
              os_error_dir_not_empty == ERROR_DIR_NOT_EMPTY && os_error_already_exists == ERROR_ALREADY_EXISTS &&
              os_error_filename_exced_range == ERROR_FILENAME_EXCED_RANGE && os_error_directory == ERROR_DIRECTORY);

// The result points either at path or into room, so both must outlive the call that uses it. room
// must hold win_path_room units.
const wchar_t* win_extended(const char16_t* path, char16_t* room) {
    if (!*os_extended_form_of(path).prefix) return win_text(path);
    // If the extended form cannot be built, the path goes to Windows unchanged and the call itself
    // reports the error.
    return os_extended_path(path, room, win_path_room) ? win_text(room) : win_text(path);
}

// The null security attributes give a default descriptor and a handle that child processes do not
// inherit. Failure is INVALID_HANDLE_VALUE, not null.
os_handle os_create_file(const char16_t* path, uint32_t access, uint32_t share, uint32_t disposition,
                         uint32_t flags_and_attributes) {
    char16_t room[win_path_room];
    return CreateFileW(win_extended(path, room), access, share, nullptr, disposition, flags_and_attributes, nullptr);
}

bool os_write_file(os_handle file, const void* data, uint32_t size) {
    DWORD written = 0;  // required without an overlapped record
    return WriteFile(file, data, size, &written, nullptr) != 0;
}

// At the end of a file the call succeeds with *read at 0, so callers must test the count as well
// as the result.
bool os_read_file(os_handle file, void* data, uint32_t size, uint32_t* read) {
    DWORD count = 0;
    bool done = ReadFile(file, data, size, &count, nullptr) != 0;
    *read = count;
    return done;
}

bool os_get_file_size(os_handle file, uint64_t* size) {
    LARGE_INTEGER value;
    if (!GetFileSizeEx(file, &value)) return false;
    *size = static_cast<uint64_t>(value.QuadPart);
    return true;
}

bool os_get_last_write_time(os_handle file, uint64_t* time) {
    FILETIME written;
    if (!GetFileTime(file, nullptr, nullptr, &written)) return false;
    *time = win_time_value(written);
    return true;
}

bool os_set_last_write_time(os_handle file, uint64_t time) {
    // FILETIME stores the low half first: a time of 0x0000000500000007 becomes {7, 5}.
    FILETIME written = {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    // The two null arguments leave the creation and access times alone. The handle needs
    // FILE_WRITE_ATTRIBUTES access.
    return SetFileTime(file, nullptr, nullptr, &written) != 0;
}

bool os_close_handle(os_handle handle) { return CloseHandle(handle) != 0; }

bool os_create_directory(const char16_t* path) {
    char16_t room[win_path_room];
    return CreateDirectoryW(win_extended(path, room), nullptr) != 0;
}

// For a symbolic link these are the link's own attributes, not its target's. Failure gives
// os_invalid_file_attributes, which must be ruled out before testing bits, since it has every bit
// set.
uint32_t os_get_file_attributes(const char16_t* path) {
    char16_t room[win_path_room];
    return GetFileAttributesW(win_extended(path, room));
}

static void take_find_data(const WIN32_FIND_DATAW& found, os_find_data* data) {
    data->attributes = found.dwFileAttributes;
    // dwReserved0 holds the tag only for a reparse point.
    data->reparse_tag = found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT ? found.dwReserved0 : 0;
    data->creation_time = win_time_value(found.ftCreationTime);
    data->last_write_time = win_time_value(found.ftLastWriteTime);
    // The cast comes before the shift because a 32-bit value cannot be shifted by 32. High 1 and
    // low 5 give 4294967301.
    data->size = static_cast<uint64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
    for (uint32_t i = 0; i < os_find_name_capacity; ++i) data->name[i] = static_cast<char16_t>(found.cFileName[i]);
    data->name[os_find_name_capacity - 1] = 0;
}

// FindExInfoBasic skips the short 8.3 names, which take_find_data does not read, and the large
// fetch asks for more entries per trip to the file system. data is filled only when the handle is
// valid.
os_handle os_find_first_file(const char16_t* pattern, os_find_data* data) {
    char16_t room[win_path_room];
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileExW(win_extended(pattern, room), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find != INVALID_HANDLE_VALUE) take_find_data(found, data);
    return find;
}

// False means either the end of the listing or a failure; os_error_no_more_files as the last error
// marks the end.
bool os_find_next_file(os_handle find, os_find_data* data) {
    WIN32_FIND_DATAW found;
    if (!FindNextFileW(find, &found)) return false;
    take_find_data(found, data);
    return true;
}

// Search handles must be closed here; os_close_handle is for the other kinds.
bool os_find_close(os_handle find) { return FindClose(find) != 0; }

// Windows refuses a read-only file with access denied until os_set_file_attributes clears that
// attribute.
bool os_delete_file(const char16_t* path) {
    char16_t room[win_path_room];
    return DeleteFileW(win_extended(path, room)) != 0;
}

// The directory must be empty. For a junction or directory link, the link goes and its target
// stays.
bool os_remove_directory(const char16_t* path) {
    char16_t room[win_path_room];
    return RemoveDirectoryW(win_extended(path, room)) != 0;
}

// Without replace, an existing target makes the call fail. No copy flag is passed, so a move to
// another volume fails too.
bool os_rename_file(const char16_t* from, const char16_t* to, bool replace) {
    // Both paths are in use during the same call, so each needs its own buffer.
    char16_t from_room[win_path_room];
    char16_t to_room[win_path_room];
    return MoveFileExW(win_extended(from, from_room), win_extended(to, to_room),
                       replace ? MOVEFILE_REPLACE_EXISTING : 0) != 0;
}

// There is no replace choice here because MOVEFILE_REPLACE_EXISTING cannot replace a directory.
bool os_rename_directory(const char16_t* from, const char16_t* to) {
    char16_t from_room[win_path_room];
    char16_t to_room[win_path_room];
    return MoveFileExW(win_extended(from, from_room), win_extended(to, to_room), 0) != 0;
}

bool os_get_disk_free_space(const char16_t* path, uint64_t* available) {
    char16_t room[win_path_room];
    // Counts the bytes open to the calling user, which under a quota can be less than the volume's
    // free space.
    ULARGE_INTEGER for_caller;
    if (!GetDiskFreeSpaceExW(win_extended(path, room), &for_caller, nullptr, nullptr)) return false;
    *available = for_caller.QuadPart;
    return true;
}

// Replaces the whole attribute set, so to change one bit, read the others first with
// os_get_file_attributes.
bool os_set_file_attributes(const char16_t* path, uint32_t attributes) {
    char16_t room[win_path_room];
    return SetFileAttributesW(win_extended(path, room), attributes) != 0;
}

// Returns the length without the terminator, the needed size with it if the buffer is too small,
// or 0 on failure.
uint32_t os_get_temp_path(uint32_t room, char16_t* buffer) { return GetTempPathW(room, win_text(buffer)); }

// Without the long-path policy a plain path over MAX_PATH fails; its
// extended-length form then goes to the call, and the answer loses the
// prefix again, so that it reads like the path given.
uint32_t os_get_short_path_name(const char16_t* path, char16_t* buffer, uint32_t size) {
    uint32_t length = GetShortPathNameW(win_text(path), win_text(buffer), size);
    os_extended_form form = os_extended_form_of(path);
    if (length != 0 || !*form.prefix) return length;
    DWORD error = GetLastError();
    char16_t room[win_path_room];
    char16_t answer[win_path_room];
    uint32_t extended = GetShortPathNameW(win_extended(path, room), win_text(answer), win_path_room);
    uint32_t prefix_units = 0;
    while (form.prefix[prefix_units] && prefix_units < extended && answer[prefix_units] == form.prefix[prefix_units])
        ++prefix_units;
    if (extended == 0 || extended >= win_path_room || form.prefix[prefix_units]) {
        SetLastError(error);
        return 0;
    }
    // The units of the plain form that the prefix stands for ("\\" of a UNC path), then the rest.
    uint32_t plain = form.skipped + extended - prefix_units;
    if (plain + 1 > size) return plain + 1;
    for (uint32_t i = 0; i < form.skipped; ++i) buffer[i] = path[i];
    for (uint32_t i = prefix_units; i <= extended; ++i) buffer[form.skipped + i - prefix_units] = answer[i];
    return plain;
}

uint32_t os_call_final_path_by_handle(os_proc function, os_handle file, char16_t* buffer, uint32_t room,
                                      uint32_t flags) {
    using final_path_function = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
    // The cast must match the export's signature and calling convention exactly, and function must
    // not be null, as nothing checks either.
    return reinterpret_cast<final_path_function>(function)(file, win_text(buffer), room, flags);
}

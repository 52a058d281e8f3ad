// Only Win32 specific code: files, directories and path queries.
#include "platform/files.h"
#include "platform/win32/win32.h"

static_assert(os_generic_write == GENERIC_WRITE && os_file_share_read == FILE_SHARE_READ &&
              os_file_share_write == FILE_SHARE_WRITE && os_file_share_delete == FILE_SHARE_DELETE &&
              os_create_always == CREATE_ALWAYS && os_open_existing == OPEN_EXISTING &&
              os_file_attribute_directory == FILE_ATTRIBUTE_DIRECTORY &&
              os_file_attribute_normal == FILE_ATTRIBUTE_NORMAL &&
              os_invalid_file_attributes == INVALID_FILE_ATTRIBUTES);

os_handle os_create_file(const char16_t* path, uint32_t access, uint32_t share, uint32_t disposition,
                         uint32_t flags_and_attributes) {
    return CreateFileW(win_text(path), access, share, nullptr, disposition, flags_and_attributes, nullptr);
}

bool os_write_file(os_handle file, const void* data, uint32_t size) {
    DWORD written = 0;  // required without an overlapped record
    return WriteFile(file, data, size, &written, nullptr) != 0;
}

bool os_close_handle(os_handle handle) { return CloseHandle(handle) != 0; }

bool os_create_directory(const char16_t* path) { return CreateDirectoryW(win_text(path), nullptr) != 0; }

uint32_t os_get_file_attributes(const char16_t* path) { return GetFileAttributesW(win_text(path)); }

uint32_t os_get_temp_path(uint32_t room, char16_t* buffer) { return GetTempPathW(room, win_text(buffer)); }

uint32_t os_get_short_path_name(const char16_t* path, char16_t* buffer, uint32_t size) {
    return GetShortPathNameW(win_text(path), win_text(buffer), size);
}

uint32_t os_call_final_path_by_handle(os_proc function, os_handle file, char16_t* buffer, uint32_t room,
                                      uint32_t flags) {
    using final_path_function = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
    return reinterpret_cast<final_path_function>(function)(file, win_text(buffer), room, flags);
}

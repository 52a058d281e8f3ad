// Files, directories and the path queries of the file system.
#pragma once

#include <cstdint>  // uint32_t

#include "platform/types.h"

constexpr uint32_t os_generic_write = 0x40000000;
constexpr uint32_t os_file_share_read = 0x1;
constexpr uint32_t os_file_share_write = 0x2;
constexpr uint32_t os_file_share_delete = 0x4;
constexpr uint32_t os_create_always = 2;
constexpr uint32_t os_open_existing = 3;
constexpr uint32_t os_file_attribute_directory = 0x10;
constexpr uint32_t os_file_attribute_normal = 0x80;
constexpr uint32_t os_invalid_file_attributes = 0xFFFFFFFF;

// CreateFileW with no security attributes and no template file; answers
// os_invalid_handle() on failure.
os_handle os_create_file(const char16_t* path, uint32_t access, uint32_t share, uint32_t disposition,
                         uint32_t flags_and_attributes);
// WriteFile without an overlapped record; the count written is not reported.
bool os_write_file(os_handle file, const void* data, uint32_t size);
bool os_close_handle(os_handle handle);
// CreateDirectoryW with no security attributes.
bool os_create_directory(const char16_t* path);
uint32_t os_get_file_attributes(const char16_t* path);
// GetTempPathW: writes at most `room` units into `buffer`.
uint32_t os_get_temp_path(uint32_t room, char16_t* buffer);
// GetShortPathNameW; `buffer` may be none with size 0 to ask for the room needed.
uint32_t os_get_short_path_name(const char16_t* path, char16_t* buffer, uint32_t size);
// Calls a GetFinalPathNameByHandleW looked up at run time.
uint32_t os_call_final_path_by_handle(os_proc function, os_handle file, char16_t* buffer, uint32_t room,
                                      uint32_t flags);

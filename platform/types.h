// Types shared by the platform seam. The launcher's logic sees handles and
// modules only as opaque values; UTF-16 text is char16_t everywhere.
#pragma once

#include <cstdint>  // uint32_t, intptr_t

using os_handle = void*;  // a kernel object; none is nullptr
using os_module = void*;  // a loaded module; none is nullptr
using os_proc = void*;    // an exported procedure's address; none is nullptr

// What CreateFileW answers on failure; distinct from none.
inline os_handle os_invalid_handle() { return reinterpret_cast<os_handle>(static_cast<intptr_t>(-1)); }

// System error codes the logic looks at or tests drive.
constexpr uint32_t os_error_file_not_found = 2;
constexpr uint32_t os_error_path_not_found = 3;
constexpr uint32_t os_error_access_denied = 5;
constexpr uint32_t os_error_invalid_handle = 6;
constexpr uint32_t os_error_not_enough_memory = 8;
constexpr uint32_t os_error_no_more_files = 18;
constexpr uint32_t os_error_sharing_violation = 32;
constexpr uint32_t os_error_file_exists = 80;
constexpr uint32_t os_error_invalid_parameter = 87;
constexpr uint32_t os_error_disk_full = 112;
constexpr uint32_t os_error_insufficient_buffer = 122;
constexpr uint32_t os_error_dir_not_empty = 145;
constexpr uint32_t os_error_already_exists = 183;
constexpr uint32_t os_error_filename_exced_range = 206;  // a path longer than the call takes
constexpr uint32_t os_error_directory = 267;  // ERROR_DIRECTORY: the name is no directory
constexpr uint32_t os_error_is_a_directory = 336;  // ERROR_DIRECTORY_NOT_SUPPORTED: a directory where a file was asked

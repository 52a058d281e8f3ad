// Processes: the own one, the claimed parent and the child.
#pragma once

#include <cstdint>  // uint32_t

#include "platform/types.h"

constexpr uint32_t os_process_query_limited_information = 0x1000;
constexpr uint32_t os_normal_priority_class = 0x20;
constexpr uint32_t os_create_suspended = 0x4;
constexpr uint32_t os_startf_usestdhandles = 0x100;
constexpr uint32_t os_infinite = 0xFFFFFFFF;
constexpr uint32_t os_wait_object_0 = 0;
constexpr uint32_t os_wait_abandoned = 0x80;
constexpr uint32_t os_wait_timeout = 0x102;
constexpr uint32_t os_wait_failed = 0xFFFFFFFF;
// The exit code of a process that has not ended.
constexpr uint32_t os_still_active = 0x103;

// The fields of the startup record that are not zero; the record's size is
// filled in by the platform.
struct os_startup_record {
    uint32_t flags;
    os_handle std_input;
    os_handle std_output;
    os_handle std_error;
};

struct os_process_record {
    os_handle process;
    os_handle thread;
    uint32_t process_id;
    uint32_t thread_id;
};

uint32_t os_get_current_process_id();
os_handle os_open_process(uint32_t access, bool inherit, uint32_t process_id);
// QueryFullProcessImageNameW in the Win32 path form: answers the length of
// the path written, or 0 when it cannot be had or does not fit `capacity`.
uint32_t os_query_full_process_image_name(os_handle process, char16_t* buffer, uint32_t capacity);
// The id of the process that created this one, as the process records it
// (NtQueryInformationProcess, ProcessBasicInformation: the id that a
// process snapshot reports as the parent's); false when it cannot be read.
bool os_find_parent_process_id(uint32_t* parent_id);
// GetModuleFileNameW for the own executable (no module handle).
uint32_t os_get_module_file_name(char16_t* buffer, uint32_t capacity);
const char16_t* os_get_command_line();
// CreateProcessW with no security attributes, no environment block (the
// child inherits the current one) and no current directory.
bool os_create_process(const char16_t* application, char16_t* command_line, bool inherit_handles,
                       uint32_t creation_flags, const os_startup_record* startup, os_process_record* info);
// ResumeThread: false when the thread's suspension could not be lifted.
bool os_resume_thread(os_handle thread);
uint32_t os_wait_for_single_object(os_handle handle, uint32_t milliseconds);
bool os_get_exit_code_process(os_handle process, uint32_t* code);
bool os_terminate_process(os_handle process, uint32_t code);

// Only Win32 specific code: processes.
#include "platform/processes.h"
#include "platform/win32/win32.h"

#include <tlhelp32.h>  // CreateToolhelp32Snapshot, Process32FirstW, Process32NextW

static_assert(os_process_query_limited_information == PROCESS_QUERY_LIMITED_INFORMATION &&
              os_normal_priority_class == NORMAL_PRIORITY_CLASS && os_startf_usestdhandles == STARTF_USESTDHANDLES &&
              os_infinite == INFINITE && os_wait_object_0 == WAIT_OBJECT_0 && os_wait_timeout == WAIT_TIMEOUT &&
              os_wait_failed == WAIT_FAILED);

uint32_t os_get_current_process_id() { return GetCurrentProcessId(); }

os_handle os_open_process(uint32_t access, bool inherit, uint32_t process_id) {
    return OpenProcess(access, inherit ? TRUE : FALSE, process_id);
}

uint32_t os_query_full_process_image_name(os_handle process, char16_t* buffer, uint32_t capacity) {
    DWORD size = capacity;  // in: the buffer's units; out: the path's, without the terminator
    if (!QueryFullProcessImageNameW(process, 0, win_text(buffer), &size)) return 0;
    return size;
}

bool os_find_parent_process_id(uint32_t* parent_id) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    DWORD own = GetCurrentProcessId();
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == own) {
            *parent_id = entry.th32ParentProcessID;
            found = true;
        }
    }
    CloseHandle(snapshot);
    return found;
}

uint32_t os_get_module_file_name(char16_t* buffer, uint32_t capacity) {
    return GetModuleFileNameW(nullptr, win_text(buffer), capacity);
}

const char16_t* os_get_command_line() { return seam_text(GetCommandLineW()); }

bool os_create_process(const char16_t* application, char16_t* command_line, bool inherit_handles,
                       uint32_t creation_flags, const os_startup_record* startup, os_process_record* info) {
    STARTUPINFOW record = {};
    record.cb = sizeof record;
    record.dwFlags = startup->flags;
    record.hStdInput = startup->std_input;
    record.hStdOutput = startup->std_output;
    record.hStdError = startup->std_error;
    PROCESS_INFORMATION created = {};
    BOOL ok = CreateProcessW(win_text(application), win_text(command_line), nullptr, nullptr,
                             inherit_handles ? TRUE : FALSE, creation_flags, nullptr, nullptr, &record, &created);
    info->process = created.hProcess;
    info->thread = created.hThread;
    info->process_id = created.dwProcessId;
    info->thread_id = created.dwThreadId;
    return ok != 0;
}

uint32_t os_wait_for_single_object(os_handle handle, uint32_t milliseconds) {
    return WaitForSingleObject(handle, milliseconds);
}

bool os_get_exit_code_process(os_handle process, uint32_t* code) {
    DWORD value = 0;
    BOOL ok = GetExitCodeProcess(process, &value);
    *code = value;
    return ok != 0;
}

bool os_terminate_process(os_handle process, uint32_t code) { return TerminateProcess(process, code) != 0; }

// Only Win32 specific code: processes.
#include "platform/processes.h"
#include "platform/win32/win32.h"

static_assert(os_process_query_limited_information == PROCESS_QUERY_LIMITED_INFORMATION &&
              os_normal_priority_class == NORMAL_PRIORITY_CLASS && os_startf_usestdhandles == STARTF_USESTDHANDLES &&
              os_create_suspended == CREATE_SUSPENDED &&
              os_infinite == INFINITE && os_wait_object_0 == WAIT_OBJECT_0 && os_wait_abandoned == WAIT_ABANDONED && os_wait_timeout == WAIT_TIMEOUT &&
              os_wait_failed == WAIT_FAILED && os_still_active == STILL_ACTIVE);

uint32_t os_get_current_process_id() { return GetCurrentProcessId(); }

os_handle os_open_process(uint32_t access, bool inherit, uint32_t process_id) {
    return OpenProcess(access, inherit ? TRUE : FALSE, process_id);
}

uint32_t os_query_full_process_image_name(os_handle process, char16_t* buffer, uint32_t capacity) {
    DWORD size = capacity;  // in: the buffer's units; out: the path's, without the terminator
    if (!QueryFullProcessImageNameW(process, 0, win_text(buffer), &size)) return 0;
    return size;
}

// PROCESS_BASIC_INFORMATION as ntdll fills it; winternl.h keeps the
// creator's id among its reserved fields.
struct basic_process_information {
    LONG exit_status;
    void* peb;
    ULONG_PTR affinity_mask;
    LONG base_priority;
    ULONG_PTR unique_process_id;
    ULONG_PTR inherited_from_unique_process_id;
};

// The creator's id as the process itself records it, the value that a
// toolhelp snapshot reports as th32ParentProcessID, without taking a
// snapshot of every process of the system. ntdll is in every process.
bool os_find_parent_process_id(uint32_t* parent_id) {
    using function_type = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Through void*: FARPROC is a placeholder type, not the function's own.
    function_type query =
        ntdll ? reinterpret_cast<function_type>(
                    reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationProcess")))
              : nullptr;
    basic_process_information information = {};
    ULONG length = 0;
    // ProcessBasicInformation is class 0; a status below 0 is a failure.
    if (!query || query(GetCurrentProcess(), 0, &information, sizeof information, &length) < 0) return false;
    *parent_id = static_cast<uint32_t>(information.inherited_from_unique_process_id);
    return true;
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

bool os_resume_thread(os_handle thread) { return ResumeThread(thread) != static_cast<DWORD>(-1); }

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

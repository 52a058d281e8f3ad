// Only Win32-specific code: the services of os_services.h on Windows.
#define _CRT_RAND_S  // before any header that may include stdlib.h: declares rand_s
#include "packer/os/os_services.h"

#include <windows.h>  // GetModuleFileNameW, CreateFileW, SetConsoleCtrlHandler, DeleteFileW, GetFileInformationByHandle, MoveFileExW

#include <fcntl.h>    // _O_RDWR, _O_BINARY
#include <io.h>       // _isatty, _fileno, _open_osfhandle
#include <process.h>  // _getpid

#include <cerrno>   // errno, EACCES, EEXIST
#include <cstdlib>  // rand_s
#include <cstring>  // std::memcpy

static_assert(sizeof(wchar_t) == 2, "Windows paths are UTF-16");

namespace tovras {

namespace {

wchar_t interrupt_path[32768];  // read by the control handler's thread

BOOL WINAPI on_control(DWORD) {
    // The output is open without FILE_SHARE_DELETE refused, so the file goes
    // once the process has ended and closed it.
    if (interrupt_path[0] != 0) DeleteFileW(interrupt_path);
    return FALSE;  // go on to the default handler, which ends the process
}

// The event that a deferred interrupt brought (none: ~0), and the signal
// that the work that deferred it has cleaned up.
volatile LONG deferred_event = -1;
HANDLE deferred_done = nullptr;

BOOL WINAPI on_deferred_control(DWORD event) {
    InterlockedExchange(&deferred_event, static_cast<LONG>(event));
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;  // the work stops and ends the process
    // Close, log-off, shut-down: the process ends when this returns, so the
    // clean-up is waited for, within the few seconds the system allows.
    if (deferred_done != nullptr) WaitForSingleObject(deferred_done, 4000);
    return FALSE;
}

}  // namespace

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

std::filesystem::path own_executable_path() {
    wchar_t buffer[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, 32768);
    // A result equal to the buffer's size means the name was cut short.
    if (n == 0 || n >= 32768) return {};
    return std::filesystem::path(std::wstring(buffer, n));
}

namespace {

// Answers the errno of a file's creation that failed with `error`.
int creation_errno(DWORD error) {
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST
           : error == ERROR_DISK_FULL                                   ? ENOSPC
           : error == ERROR_ACCESS_DENIED                               ? EACCES
           : error == ERROR_PATH_NOT_FOUND                              ? ENOENT
                                                                        : EIO;
}

}  // namespace

std::FILE* create_for_update(const std::filesystem::path& path) {
    // CreateFileW rather than _wfopen: sharing delete lets the interrupt
    // handler remove the file while it is open. CREATE_NEW fails on any
    // name taken, a link's too; a reparse point is opened as itself.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = creation_errno(GetLastError());
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd == -1) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "w+b");
    if (file == nullptr) _close(fd);
    return file;
}

bool identify_file(const std::filesystem::path& path, file_identity& identity, bool follow_links) {
    // No access asked: only the attributes are read. Backup semantics open a
    // folder as well; a reparse point is opened itself unless followed.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!known) return false;
    identity = {info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return true;
}

std::FILE* create_new_file(const std::filesystem::path& path) {
    // CREATE_NEW fails on any name taken, a link's too; a reparse point is
    // opened as itself, never followed.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = creation_errno(GetLastError());
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd == -1) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) _close(fd);
    return file;
}

bool unpredictable_number(uint64_t& number) {
    unsigned int high = 0, low = 0;  // rand_s: the system's generator, RtlGenRandom
    if (rand_s(&high) != 0 || rand_s(&low) != 0) return false;
    number = (static_cast<uint64_t>(high) << 32) | low;
    return true;
}

std::error_code move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING a name taken fails the move.
    if (MoveFileExW(from.c_str(), to.c_str(), 0)) return {};
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return std::make_error_code(std::errc::file_exists);
    return std::error_code(static_cast<int>(error), std::system_category());
}

unsigned long current_process_id() { return static_cast<unsigned long>(_getpid()); }

void remove_on_interrupt(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    if (text.size() >= 32768) return;
    if (text.empty()) {
        SetConsoleCtrlHandler(on_control, FALSE);
        interrupt_path[0] = 0;
        return;
    }
    std::memcpy(interrupt_path, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    SetConsoleCtrlHandler(on_control, TRUE);
}

void defer_interrupts() {
    InterlockedExchange(&deferred_event, -1);
    if (deferred_done == nullptr) deferred_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_deferred_control, TRUE);
}

bool interrupted() { return InterlockedCompareExchange(&deferred_event, -1, -1) != -1; }

void end_deferred_interrupts() {
    if (deferred_done != nullptr) SetEvent(deferred_done);
    const LONG event = InterlockedCompareExchange(&deferred_event, -1, -1);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ExitProcess(STATUS_CONTROL_C_EXIT);
    if (event != -1) Sleep(INFINITE);  // the handler's return ends the process
    SetConsoleCtrlHandler(on_deferred_control, FALSE);
}

}  // namespace tovras

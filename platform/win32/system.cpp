// Only Win32 specific code: errors, time, pauses.
#include "platform/system.h"
#include "platform/win32/win32.h"

static_assert(os_format_message_allocate_buffer == FORMAT_MESSAGE_ALLOCATE_BUFFER &&
              os_format_message_ignore_inserts == FORMAT_MESSAGE_IGNORE_INSERTS &&
              os_format_message_from_system == FORMAT_MESSAGE_FROM_SYSTEM &&
              os_language_en_us == MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));

uint32_t os_get_last_error() { return GetLastError(); }

uint32_t os_format_message(uint32_t flags, uint32_t code, uint32_t language, char** text) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument receives the address of the system's buffer.
    return FormatMessageA(flags, nullptr, code, language, reinterpret_cast<LPSTR>(text), 0, nullptr);
}

void os_get_system_time_as_file_time(uint32_t* low, uint32_t* high) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    *low = now.dwLowDateTime;
    *high = now.dwHighDateTime;
}

void os_sleep(uint32_t milliseconds) { Sleep(milliseconds); }

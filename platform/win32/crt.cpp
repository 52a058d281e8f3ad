// Only Win32 specific code: msvcrt's start-up arguments, exit, streams, heap
// and wide-text helpers.
#include "platform/crt.h"
#include "platform/win32/win32.h"

#include <cerrno>   // errno, ERANGE
#include <cstdio>   // fwrite, stdout, stderr, snprintf
#include <cstdlib>  // __argc, __wargv, exit, _exit, malloc, free, wcstoul, mbstowcs
#include <cwchar>   // _wcsdup, _wcsicmp, swprintf
#include <cwctype>  // iswdigit

static_assert(crt_erange == ERANGE);
// crt_wcstoul returns an unsigned long as uint32_t and crt_format_long prints an int32_t as a
// long; both rest on this width.
static_assert(sizeof(unsigned long) == 4, "msvcrt's long is 32 bits");

int32_t crt_argc() { return __argc; }
char16_t** crt_argv() { return reinterpret_cast<char16_t**>(__wargv); }

void crt_exit(int32_t status) { exit(status); }
// Unlike exit, this runs no atexit handlers and flushes no streams.
void crt_quick_exit(int32_t status) { _exit(status); }

void crt_write_stdout(const char* text, size_t size) { fwrite(text, 1, size, stdout); }
void crt_write_stderr(const char* text, size_t size) { fwrite(text, 1, size, stderr); }

void* crt_malloc(size_t size) { return malloc(size); }
void crt_free(void* block) { free(block); }
// The copy comes from the C heap, so the caller releases it with crt_free.
char16_t* crt_wcsdup(const char16_t* text) { return seam_text(_wcsdup(win_text(text))); }

int crt_get_errno() { return errno; }
void crt_set_errno(int value) { errno = value; }

uint32_t crt_wcstoul(const char16_t* text, const char16_t** end, int base) {
    wchar_t* stop = nullptr;
    // Overflow shows only as ERANGE in errno, which success does not reset, so a caller clears
    // errno beforehand with crt_set_errno.
    unsigned long value = wcstoul(win_text(text), &stop, base);
    *end = seam_text(stop);
    return value;
}

size_t crt_mbstowcs(char16_t* output, const char* text, size_t room) {
    // Text that fills the whole room gets no terminator, and an invalid sequence answers the
    // largest size_t.
    return mbstowcs(win_text(output), text, room);
}

bool crt_iswdigit(char16_t unit) { return iswdigit(unit) != 0; }

int crt_wcsicmp(const char16_t* a, const char16_t* b) { return _wcsicmp(win_text(a), win_text(b)); }

int crt_format_long(char* output, size_t room, int32_t value) {
    int written = snprintf(output, room, "%ld", static_cast<long>(value));
    // snprintf answers the length the full text needs: "12345" in a room of 5 gives 5, which is
    // not below the room, so the cut text is reported as -1.
    return written >= 0 && static_cast<size_t>(written) < room ? written : -1;
}

int crt_format_long_long_wide(char16_t* output, size_t room, int64_t value) {
    int written = swprintf(win_text(output), room, L"%lld", static_cast<long long>(value));
    return written >= 0 && static_cast<size_t>(written) < room ? written : -1;
}

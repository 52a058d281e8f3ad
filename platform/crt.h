// The C runtime the launcher runs on: start-up arguments, exit, the standard
// streams, the heap, and the wide-text helpers. On Windows these are
// msvcrt's; their Windows meaning (32-bit long, UTF-16 wide text) holds on
// every build.
#pragma once

#include <cstddef>  // size_t
#include <cstdint>  // int32_t, int64_t, uint32_t

constexpr int crt_erange = 34;

// The wide argument vector the runtime built at start-up.
int32_t crt_argc();
char16_t** crt_argv();

// The runtime's normal exit: exit handlers run, streams are flushed.
[[noreturn]] void crt_exit(int32_t status);
// Ends the process at once: no handlers, nothing flushed.
[[noreturn]] void crt_quick_exit(int32_t status);

// Text-mode writes to the standard streams (a line feed reaches the handle as
// CR LF on Windows). Standard output is buffered, standard error is not.
void crt_write_stdout(const char* text, size_t size);
void crt_write_stderr(const char* text, size_t size);

void* crt_malloc(size_t size);
void crt_free(void* block);
char16_t* crt_wcsdup(const char16_t* text);

int crt_get_errno();
void crt_set_errno(int value);
// wcstoul with the runtime's 32-bit unsigned long.
uint32_t crt_wcstoul(const char16_t* text, const char16_t** end, int base);
// mbstowcs of a narrow text into at most `room` wide units; (size_t)-1 on a
// byte that does not convert.
size_t crt_mbstowcs(char16_t* output, const char* text, size_t room);
bool crt_iswdigit(char16_t unit);
int crt_wcsicmp(const char16_t* a, const char16_t* b);
// snprintf "%ld" and the wide "%lld"; answer the number of units written
// without the terminator, or a negative number when they do not fit.
int crt_format_long(char* output, size_t room, int32_t value);
int crt_format_long_long_wide(char16_t* output, size_t room, int64_t value);

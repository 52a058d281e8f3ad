// Failure reporting: the launcher's every message text and exit status.
#include "launcher/state/failures.h"

#include <cstring>  // strlen

#include "launcher/state/launcher_state.h"
#include "platform/crt.h"
#include "platform/system.h"
#include "platform/types.h"

// What stands in for the system's text when it has none for the code.
static const char no_system_text[] = "no text for this error code";

static void write_stdout(const char* text) { crt_write_stdout(text, std::strlen(text)); }
static void write_stderr(const char* text) { crt_write_stderr(text, std::strlen(text)); }

// The narrow streams cannot carry every UTF-16 unit, and msvcrt's %ls stops
// at the first one it cannot convert, dropping the rest of the line. Paths
// are therefore written as UTF-8; an unpaired surrogate becomes U+FFFD.
static void write_stderr_utf8(const char16_t* text) {
    char piece[256];
    size_t used = 0;
    for (const char16_t* p = text; *p; ++p) {
        uint32_t c = *p;
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (used + 4 > sizeof piece) {
            crt_write_stderr(piece, used);
            used = 0;
        }
        if (c < 0x80) {
            piece[used++] = static_cast<char>(c);
        } else if (c < 0x800) {
            piece[used++] = static_cast<char>(0xC0 | c >> 6);
            piece[used++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            piece[used++] = static_cast<char>(0xE0 | c >> 12);
            piece[used++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            piece[used++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            piece[used++] = static_cast<char>(0xF0 | c >> 18);
            piece[used++] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
            piece[used++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            piece[used++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    crt_write_stderr(piece, used);
}

void fail_with_message(const char* text) {
    write_stdout(text);
    write_stdout("\n");
    crt_exit(failure_status);
}

void print_system_error(const char* text, uint32_t code) {
    char* system_text = nullptr;
    uint32_t length = os_format_message(
        os_format_message_from_system | os_format_message_ignore_inserts | os_format_message_allocate_buffer, code,
        os_language_en_us, &system_text);
    char number[16];
    crt_format_long(number, sizeof number, static_cast<int32_t>(code));
    // "%s ([Error %ld] %s)\n"; the system's buffer is never released: the process ends right after.
    write_stderr(text);
    write_stderr(" ([Error ");
    write_stderr(number);
    write_stderr("] ");
    if (length != 0 && system_text) crt_write_stderr(system_text, length);
    else write_stderr(no_system_text);
    write_stderr(")\n");
}

void fail_with_system_error(const char* text, uint32_t code) {
    print_system_error(text, code);
    crt_exit(failure_status);
}

void fail_expansion(const char16_t* template_text) {
    write_stderr("Error, couldn't runtime expand spec '");
    write_stderr_utf8(template_text);
    write_stderr("'.\n");
    abort_run();
}

void fail_handler() { fail_with_message("Error, failed to register signal handler."); }

void fail_header() { fail_with_message("Error, couldn't find attached data header."); }

void fail_memory() { fail_with_message("Error, couldn't allocate memory."); }

void fail_decode() { fail_with_message("Error, couldn't decode attached data."); }

void fail_open() {
    write_stderr("Error, failed to open '");
    write_stderr_utf8(launcher_state.output_path);
    write_stderr("' for writing.\n");
    crt_exit(failure_status);
}

void fail_write() {
    uint32_t error = os_get_last_error();
    fail_with_system_error("Error, couldn't unpack file to target path.", error);
}

void fail_launch(uint32_t error) { fail_with_system_error("Error, couldn't launch child", error); }

void fail_unpack_directory(uint32_t error) {
    fail_with_system_error("Error, couldn't create unpack directory.", error);
}

void fail_library_load() {
    uint32_t error = os_get_last_error();
    fail_with_system_error("Error, load DLL.", error);
}

void fail_missing_main_library() { fail_with_system_error("Error, load DLL.", os_error_file_not_found); }

void fail_entry_point() { fail_with_message("Error, DLL entry point not found."); }

void abort_run() { crt_quick_exit(abort_status); }

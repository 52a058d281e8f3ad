// Failure reporting: the launcher's every message text and exit status,
// the removal of what a failed first instance unpacked, and the message box
// of a windowed program whose failure line has nowhere to go.
#include "state/failures.h"

#include <cstring>  // strlen

#include "platform/console.h"
#include "platform/crt.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/processes.h"
#include "platform/system.h"
#include "platform/types.h"
#include "removal/remove_tree.h"
#include "state/launcher_state.h"

// How long the box waits for someone to close it: even an interactive
// station may have nobody in front of it (a disconnected session, a task
// run while the user is logged on), and the run must still end.
constexpr uint32_t failure_box_bound_ms = 60000;
constexpr uint32_t failure_box_type = os_mb_ok | os_mb_iconerror;

// The walk reaches the unpack directory whatever its length.
static_assert(target_dir_capacity - 1 <= removal_path_units);

// What stands in for the system's text when it has none for the code.
static const char no_system_text[] = "no text for this error code";

// The line is kept as it is written, for the box that may show it: narrow
// pieces byte by byte (the launcher's own texts are ASCII, and so are the
// system's English ones), paths unit by unit. What does not fit is left out
// of the box alone.
static void keep_unit(char16_t unit) {
    if (launcher_state.failure_text_length + 1 >= failure_text_capacity) return;
    launcher_state.failure_text[launcher_state.failure_text_length++] = unit;
    launcher_state.failure_text[launcher_state.failure_text_length] = 0;
}

static void keep_narrow(const char* text, size_t size) {
    for (size_t i = 0; i < size; ++i) keep_unit(static_cast<unsigned char>(text[i]));
}

static void write_stdout(const char* text) {
    crt_write_stdout(text, std::strlen(text));
    keep_narrow(text, std::strlen(text));
}

static void write_stderr_part(const char* text, size_t size) {
    crt_write_stderr(text, size);
    keep_narrow(text, size);
}

static void write_stderr(const char* text) { write_stderr_part(text, std::strlen(text)); }

// The narrow streams cannot carry every UTF-16 unit, and msvcrt's %ls stops
// at the first one it cannot convert, dropping the rest of the line. Paths
// are therefore written as UTF-8; an unpaired surrogate becomes U+FFFD.
static void write_stderr_utf8(const char16_t* text) {
    for (const char16_t* p = text; *p; ++p) keep_unit(*p);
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

// A first instance that made target_dir itself removes what it unpacked
// before it ends; a directory that it did not make is never touched. The
// file being written is closed first: opened without delete sharing, it
// would stay, and the folders above it with it.
static void remove_own_unpacking() {
    if (!launcher_state.target_dir_created) return;
    os_handle file = launcher_state.output_file;
    launcher_state.output_file = nullptr;
    if (file) os_close_handle(file);
    remove_tree_bounded(launcher_state.target_dir);
}

// Answers whether standard handle `which` is one that a write can reach:
// neither none nor the invalid handle.
static bool has_usable_handle(uint32_t which) {
    os_handle handle = os_get_std_handle(which);
    return handle && handle != os_invalid_handle();
}

// Answers whether the process's window station is one that a user sees;
// not so when the station or its flags cannot be had. Loads user32.
static bool station_is_interactive() {
    os_handle station = os_get_process_window_station();
    uint32_t flags = 0;
    return station && os_get_user_object_flags(station, &flags) && (flags & os_wsf_visible);
}

// The own executable's file name as the box's title; empty (the system's
// default title) when the module path cannot be had.
static const char16_t* box_caption() {
    char16_t* caption = launcher_state.failure_caption;
    fetch_own_module_path(caption, failure_caption_capacity);
    const char16_t* cut = last_backslash(caption);
    const char16_t* name = cut ? cut + 1 : caption;
    uint32_t at = 0;
    while (name[at]) {
        caption[at] = name[at];
        ++at;
    }
    caption[at] = 0;
    return caption;
}

// In the windowed template, shows the failure's line in a message box when
// the stream it went to (`stream`, a standard handle number) has no usable
// handle and the window station is interactive; the console template never
// does. The box closes itself after failure_box_bound_ms through the end of
// the process that follows. A nested instance first removes what it can of
// target_dir (its main library stays while loaded: its first instance
// removes the rest once this process has ended). Always returns; the status
// does not depend on it.
static void show_failure_box(uint32_t stream) {
    if (launcher_state.kind != launcher_kind::windowed) return;
    if (has_usable_handle(stream)) return;
    if (!station_is_interactive()) return;
    if (launcher_state.nested_instance) remove_tree(launcher_state.target_dir);
    // The line's own line feed ends it: the box shows the text before it.
    uint32_t length = launcher_state.failure_text_length;
    if (length > 0 && launcher_state.failure_text[length - 1] == u'\n') launcher_state.failure_text[length - 1] = 0;
    os_message_box_bounded(launcher_state.failure_text, box_caption(), failure_box_type, failure_box_bound_ms);
}

// Ends a run whose failure line is written to `stream`: its directory is
// removed before a message box shows the line.
[[noreturn]] static void end_failed_run(uint32_t stream) {
    remove_own_unpacking();
    show_failure_box(stream);
    crt_exit(failure_status);
}

void fail_with_message(const char* text) {
    write_stdout(text);
    write_stdout("\n");
    end_failed_run(os_std_output_handle);
}

// The length of the system's text without the line break (CR LF, under Wine
// CR CR LF) and blanks that end it, so that the line goes on after it.
static uint32_t trimmed_length(const char* text, uint32_t length) {
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' ')) --length;
    return length;
}

void print_system_error(const char* text, uint32_t code) {
    char* system_text = nullptr;
    uint32_t length = os_format_message(
        os_format_message_from_system | os_format_message_ignore_inserts | os_format_message_allocate_buffer, code,
        os_language_en_us, &system_text);
    if (system_text) length = trimmed_length(system_text, length);
    char number[16];
    crt_format_long(number, sizeof number, static_cast<int32_t>(code));
    // "%s ([Error %ld] %s)\n"; the system's buffer is never released: the process ends right after.
    write_stderr(text);
    write_stderr(" ([Error ");
    write_stderr(number);
    write_stderr("] ");
    if (length != 0 && system_text) write_stderr_part(system_text, length);
    else write_stderr(no_system_text);
    write_stderr(")\n");
}

void fail_with_system_error(const char* text, uint32_t code) {
    print_system_error(text, code);
    end_failed_run(os_std_error_handle);
}

// " (TMP is 300 units long; its short form does not fit)" when a
// variable's value kept {TEMP} from a directory; nothing otherwise.
static void write_temp_refusal() {
    const temp_refusal_record& refusal = launcher_state.temp_refusal;
    if (!refusal.variable) return;
    char number[16];
    crt_format_long(number, sizeof number, static_cast<int32_t>(refusal.units));
    write_stderr(" (");
    write_stderr(refusal.variable);
    write_stderr(" is ");
    write_stderr(number);
    write_stderr(" units long; ");
    write_stderr(refusal.reason);
    write_stderr(")");
}

void fail_expansion(const char16_t* template_text) {
    write_stderr("Error, couldn't runtime expand spec '");
    write_stderr_utf8(template_text);
    write_stderr("'");
    write_temp_refusal();
    write_stderr(".\n");
    // Before any directory exists: the box may come first, then the Abort's status.
    show_failure_box(os_std_error_handle);
    abort_run();
}

void fail_handler() { fail_with_message("Error, failed to register signal handler."); }

void fail_header() { fail_with_message("Error, couldn't find attached data header."); }

void fail_memory() { fail_with_message("Error, couldn't allocate memory."); }

void fail_decode() { fail_with_message("Error, couldn't decode attached data."); }

void fail_open(const char16_t* path) {
    write_stderr("Error, failed to open '");
    write_stderr_utf8(path);
    write_stderr("' for writing.\n");
    end_failed_run(os_std_error_handle);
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

void fail_command_line_limit() {
    fail_with_message("Error, the command line would pass 32767 units with the program's path in place of argument 0.");
}

void abort_run() {
    remove_own_unpacking();
    crt_quick_exit(abort_status);
}

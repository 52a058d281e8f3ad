// Every way a run can fail. Each routine ends the process and never
// returns: one line on standard output (plain texts) or standard error
// (texts with a path or the system's message), then status 2; the Abort ends
// the run silently with abort_status. Before the end, a first instance that
// created target_dir itself closes the file it was writing and removes
// target_dir with the bounded removal (removal/remove_tree.h).
// Then, in the windowed template only, when the line's stream has no usable
// standard handle and the window station is interactive, the same text is
// shown in a message box (MB_OK | MB_ICONERROR, titled with the
// executable's file name) for 60 s at most; the status stays the same.
#pragma once

#include <cstdint>  // uint32_t, int32_t

// The status of the Abort and of the Expansion failure: the one that the C
// runtime's abort() gives, so that none of the launcher's other statuses is
// mistaken for it.
constexpr int32_t abort_status = 3;
constexpr int32_t failure_status = 2;

// Names the template, and the variable of launcher_state.temp_refusal when
// one is set.
[[noreturn]] void fail_expansion(const char16_t* template_text);
[[noreturn]] void fail_handler();
[[noreturn]] void fail_header();
[[noreturn]] void fail_memory();
[[noreturn]] void fail_decode();
[[noreturn]] void fail_open(const char16_t* path);  // the file that could not be opened for writing
[[noreturn]] void fail_write();  // takes the last error itself: call it right after the failed write
[[noreturn]] void fail_launch(uint32_t error);
// The unpack directory could not be made afresh: `error` is the last one.
[[noreturn]] void fail_unpack_directory(uint32_t error);
[[noreturn]] void fail_library_load();  // takes the last error itself
// The Library load failure for a main library that the archive never named.
[[noreturn]] void fail_missing_main_library();
[[noreturn]] void fail_entry_point();
// The program's command line, its path in place of argument 0, would not
// fit CreateProcessW's limit.
[[noreturn]] void fail_command_line_limit();
[[noreturn]] void abort_run();

// The shared forms.
[[noreturn]] void fail_with_message(const char* text);
void print_system_error(const char* text, uint32_t code);
[[noreturn]] void fail_with_system_error(const char* text, uint32_t code);

// The PE library's failures: a kind that callers decide on and a text that
// they show after the file's name ("FILE: a DLL, not an executable"). The
// text never decides anything.
#pragma once

#include <string>  // std::string

namespace tovras {

enum class pe_error_kind {
    none,
    unreadable,      // the file cannot be opened, or bytes it had cannot be read again
    not_pe,          // no MZ or PE signature
    damaged,         // headers or tables that point outside the file or contradict themselves
    unsupported,     // a well-formed image that cannot be used: its machine, format, kind or layout
    too_large,       // more than the fields of a PE image can hold
    write_failed,    // the output stream; the text is the system's reason
    stream_stopped,  // the writer of the streamed leaf's data gave up; it keeps its own reason
};

struct pe_error {
    pe_error_kind kind = pe_error_kind::none;
    std::string text;

    // True for a failure.
    explicit operator bool() const { return kind != pe_error_kind::none; }
};

}  // namespace tovras

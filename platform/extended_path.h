// Extended-length paths ("\\?\"): the system hands them to the file system
// as they are, without the 260-unit limit of plain paths and without the
// rewriting that plain paths undergo. Pure text work, the same on both
// sides of the seam.
#pragma once

#include <cstdint>  // uint32_t

// "\\?\UNC\" stands where the "\\" of a UNC path stood: six units more.
constexpr uint32_t os_extended_overhead_units = 6;

// How a path is written in extended-length form: `prefix`, then the path
// from its unit `skipped` on. `extended` tells whether that form is an
// extended-length path (an absolute one); when it is not, the path keeps
// its plain form (prefix "", nothing skipped).
struct os_extended_form {
    const char16_t* prefix;
    uint32_t skipped;
    bool extended;
};

// Answers the extended-length form of `path`: "\\?\" before a drive path
// (X:\...), "\\?\UNC\" in place of the "\\" of a UNC path, nothing before a
// path already in that form. A path without such a form (relative, a
// device path) or one that the system would rewrite as a plain path ('/'
// separators, empty, "." or ".." components, a component ending in '.' or
// ' ', a DOS device name such as NUL) keeps its plain form, so that it
// still means what it means today.
os_extended_form os_extended_form_of(const char16_t* path);

// Writes the extended-length form of `path` (or its plain form, as above)
// into `output`; answers its length in units, or 0 with `output` left
// empty when it does not fit `room` units with its terminator (an empty
// path answers 0 as well).
uint32_t os_extended_path(const char16_t* path, char16_t* output, uint32_t room);

// The system's splitting of a command line (CommandLineToArgvW's rules) as
// plain text, so that the first instance needs no shell32 for it.
#pragma once

#include <cstdint>  // uint32_t

enum class split_step { argument, end, too_long };

// Reads the argument at *cursor into `argument` (`room` units, terminator
// included) and moves the cursor past it. `program` says that the cursor
// stands at the line's first unit, whose argument has rules of its own.
// Answers end, storing nothing, when no argument is left (never for the
// program's), and too_long when the argument and its terminator do not fit:
// an argument is never longer than its line, so a room of the line's length
// and one always suffices.
split_step next_command_line_argument(const char16_t** cursor, bool program, char16_t* argument, uint32_t room);

// Where argument 0 of `line` ends: after the quote that closes it when it
// begins with one (the line's end when none does), else at its first blank
// or tab, or the line's end. What follows is the rest of the line as it was
// written, separators included.
const char16_t* after_program_argument(const char16_t* line);

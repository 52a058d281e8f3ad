// The program's command line: its own path, quoted, in place of argument 0,
// then the launcher's command line after its argument 0 exactly as the
// launcher received it, neither split nor quoted again, so that a program
// that parses its own command line sees what its caller wrote.
#pragma once

#include <cstdint>  // uint32_t

// CreateProcessW's limit for a command line, its terminator included.
constexpr uint32_t program_command_line_limit = 32767;

// The Command line limit failure when the program's line would pass the
// limit with the program at `folder` '\' NAME, NAME of the length that the
// program record gives: so that a run can refuse it before it unpacks
// anything.
void require_program_line_fits(const char16_t* folder);

// Fills child_command_line for the program at `program` and answers it. A
// line over the limit is the Command line limit failure.
const char16_t* build_program_command_line(const char16_t* program);

// The child launch: the process that runs the application, the first
// instance's copy of itself for a library or the program itself, and the
// wait for it.
#pragma once

#include <cstdint>  // uint32_t

// Sets the application's variables (launcher/application.h) for the child
// to inherit, starts the own executable as the nested instance, waits for it
// and answers its exit status (1 when it cannot be read).
uint32_t run_child();

// The same for a program: the one at main_entry_path is started itself with
// its command line (launcher/program_line.h), and the launcher's own
// hand-off of its mode does not reach it.
uint32_t run_program();

// Fills child_command_line from the process's command line, argument 0
// replaced by self_path, every argument re-quoted; answers it.
const char16_t* build_child_command_line();

// Appends `argument` to the text in `line` in the form that the runtime's
// splitting reads back as exactly that argument.
void append_quoted_argument(char16_t* line, const char16_t* argument, uint32_t room);

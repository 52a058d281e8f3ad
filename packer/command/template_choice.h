// Which template a pack takes: --launcher FILE, --console or --windowed,
// else a program's by its subsystem and a library's windowed one; a choice
// that contradicts a program's subsystem refused; and the summary's line
// of what was taken.
#pragma once

#include <string>  // std::string

#include "packer/command/pack_request.h"
#include "packer/inputs/main_library.h"
#include "packer/pack_error.h"
#include "pe/pe_writer.h"

namespace tovras {

// `program` is the main entry when it is a program that passed its checks,
// null otherwise (a library).

// Answers whether the template is the console one: the one asked for, else
// a program's by its subsystem, else (a library's default) the windowed one.
bool console_template(const pack_request& r, const main_entry* program);

// Checks the template `launcher` opened (`console` as console_template
// answered, or --launcher FILE, `launcher_text` as messages show it)
// against a program's subsystem. Fails with kind usage, naming both
// subsystems and what to give, when they differ.
pack_error check_program_template(const pack_request& r, bool console, const main_entry* program,
                                  const pe_template& launcher, const std::string& launcher_text);

// Answers the summary's line of the template taken ("template: console, as
// app.exe is a Windows CUI program"), and for a library how to choose the other.
std::string template_told(const pack_request& r, bool console, const main_entry* program,
                          const pe_template& launcher, const std::string& launcher_text);

}  // namespace tovras

#include "launcher/program_line.h"

#include "launcher/command_line.h"
#include "launcher/control_state.h"
#include "paths/bounded_text.h"
#include "payload/payload_state.h"
#include "platform/processes.h"
#include "state/failures.h"

static_assert(program_command_line_limit <= child_command_line_capacity);

// The launcher's command line after its argument 0, separators included.
static const char16_t* rest_of_command_line() { return after_program_argument(os_get_command_line()); }

// What stands between the quoted path and the rest: nothing when the rest
// is empty or begins with a blank or tab of its own; one blank when
// argument 0 was followed directly by text (only a quoted one can be), which
// the program's C runtime would otherwise take for more of its argument 0.
static uint32_t separator_units(const char16_t* rest) {
    return rest[0] != 0 && rest[0] != u' ' && rest[0] != u'\t' ? 1 : 0;
}

// The line's units, its terminator included, for a program path of
// `program_units` units.
static uint32_t line_units(uint32_t program_units, const char16_t* rest) {
    return 1 + program_units + 1 + separator_units(rest) + text_length(rest) + 1;
}

void require_program_line_fits(const char16_t* folder) {
    uint32_t program_units = text_length(folder) + 1 + payload_state.program_record.name_units;
    if (line_units(program_units, rest_of_command_line()) > program_command_line_limit) fail_command_line_limit();
}

static void put_text(char16_t* line, uint32_t* used, const char16_t* text) {
    for (const char16_t* p = text; *p; ++p) line[(*used)++] = *p;
}

const char16_t* build_program_command_line(const char16_t* program) {
    const char16_t* rest = rest_of_command_line();
    // Checked whole before anything is stored: the path may be longer than
    // the one the run judged (a new start time's after a name found taken,
    // a cache install's staging folder).
    if (line_units(text_length(program), rest) > program_command_line_limit) fail_command_line_limit();
    char16_t* line = control_state.child_command_line;
    uint32_t used = 0;
    // Always quoted: argument 0 then ends at the closing quote, whatever the
    // path holds (a path has no quote in it, and nothing escapes there).
    line[used++] = u'"';
    put_text(line, &used, program);
    line[used++] = u'"';
    if (separator_units(rest)) line[used++] = u' ';
    put_text(line, &used, rest);
    line[used] = 0;
    return line;
}

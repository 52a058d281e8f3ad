// CommandLineToArgvW's rules, which are not the C runtime's: argument 0 ends
// at the next quote if it begins with one (nothing escapes there), else at
// the first blank or tab. In the others blanks and tabs separate outside
// quotes; 2n backslashes before a quote give n backslashes and the quote
// opens or closes quoting, 2n+1 give n and a literal quote; inside quotes
// "" gives one literal quote and ends the quoting; other backslashes are
// themselves.
#include "launcher/command_line.h"

static bool is_separator(char16_t unit) { return unit == u' ' || unit == u'\t'; }

// One unit more at `*used`, checked against the room before it is stored.
static bool put(char16_t* argument, uint32_t* used, char16_t unit, uint32_t room) {
    if (*used + 1 >= room) return false;
    argument[(*used)++] = unit;
    argument[*used] = 0;
    return true;
}

const char16_t* after_program_argument(const char16_t* line) {
    const char16_t* p = line;
    if (*p == u'"') {
        ++p;
        while (*p && *p != u'"') ++p;
        return *p == u'"' ? p + 1 : p;
    }
    while (*p && !is_separator(*p)) ++p;
    return p;
}

static split_step read_program(const char16_t** cursor, char16_t* argument, uint32_t room) {
    const char16_t* p = *cursor;
    const char16_t* end = after_program_argument(p);
    // Its units are those between the quotes that enclose it, if any.
    const char16_t* first = *p == u'"' ? p + 1 : p;
    const char16_t* last = *p == u'"' && end > first && end[-1] == u'"' ? end - 1 : end;
    uint32_t used = 0;
    argument[0] = 0;
    for (const char16_t* unit = first; unit < last; ++unit)
        if (!put(argument, &used, *unit, room)) return split_step::too_long;
    *cursor = end;
    return split_step::argument;
}

split_step next_command_line_argument(const char16_t** cursor, bool program, char16_t* argument, uint32_t room) {
    if (room == 0) return split_step::too_long;
    if (program) return read_program(cursor, argument, room);
    const char16_t* p = *cursor;
    while (is_separator(*p)) ++p;
    *cursor = p;
    if (!*p) return split_step::end;
    uint32_t used = 0;
    argument[0] = 0;
    bool quoted = false;
    while (*p && (quoted || !is_separator(*p))) {
        uint32_t backslashes = 0;
        while (p[backslashes] == u'\\') ++backslashes;
        bool before_quote = p[backslashes] == u'"';
        for (uint32_t i = 0; i < (before_quote ? backslashes / 2 : backslashes); ++i)
            if (!put(argument, &used, u'\\', room)) return split_step::too_long;
        p += backslashes;
        if (!before_quote) {
            if (*p && (quoted || !is_separator(*p)) && !put(argument, &used, *p++, room)) return split_step::too_long;
            continue;
        }
        if (backslashes % 2 == 1) {
            if (!put(argument, &used, u'"', room)) return split_step::too_long;
            ++p;
        } else if (quoted && p[1] == u'"') {
            // A literal quote, and the quoting ends with it.
            if (!put(argument, &used, u'"', room)) return split_step::too_long;
            quoted = false;
            p += 2;
        } else {
            quoted = !quoted;
            ++p;
        }
    }
    *cursor = p;
    return split_step::argument;
}

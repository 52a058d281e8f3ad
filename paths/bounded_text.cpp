// Bounded copies and appends: the room is checked before every store.
#include "paths/bounded_text.h"

#include "state/failures.h"

uint32_t text_length(const char16_t* text) {
    uint32_t n = 0;
    while (text[n]) ++n;
    return n;
}

void copy_bounded(char16_t* destination, const char16_t* source, uint32_t room) {
    uint32_t n = text_length(source);
    // The terminator needs a unit as well: a room of 8 takes 7 units of text.
    if (n >= room) abort_run();
    for (uint32_t i = 0; i <= n; ++i) destination[i] = source[i];
}

void append_bounded(char16_t* destination, const char16_t* source, uint32_t room) {
    uint32_t used = text_length(destination);
    // Keeps the unsigned `room - used` below from wrapping around to a huge room.
    if (used >= room) abort_run();
    copy_bounded(destination + used, source, room - used);
}

void append_unit_bounded(char16_t* destination, char16_t unit, uint32_t room) {
    uint32_t used = text_length(destination);
    if (used + 1 >= room) abort_run();
    destination[used] = unit;
    destination[used + 1] = 0;
}

bool join_bounded(char16_t* path, const char16_t* parent, const char16_t* name, uint32_t name_units,
                  const char16_t* suffix, uint32_t room) {
    uint32_t parent_units = text_length(parent);
    uint32_t suffix_units = text_length(suffix);
    if (uint64_t{parent_units} + 1 + name_units + suffix_units + 1 > room) return false;
    char16_t* at = path;
    for (uint32_t i = 0; i < parent_units; ++i) *at++ = parent[i];
    *at++ = u'\\';
    for (uint32_t i = 0; i < name_units; ++i) *at++ = name[i];
    for (uint32_t i = 0; i <= suffix_units; ++i) *at++ = suffix[i];
    return true;
}

bool texts_equal(const char16_t* a, const char16_t* b) {
    for (; *a == *b; ++a, ++b)
        if (!*a) return true;
    return false;
}

const char16_t* after_prefix(const char16_t* text, const char16_t* prefix) {
    for (; *prefix; ++prefix, ++text)
        if (*text != *prefix) return nullptr;
    return text;
}

const char16_t* after_decimal(const char16_t* text, uint32_t most, uint64_t* value) {
    uint32_t count = 0;
    *value = 0;
    for (const char16_t* p = text; *p >= u'0' && *p <= u'9'; ++p) {
        // Counted before the digit is added, so with `most` up to 19 the value cannot overflow 64
        // bits.
        if (++count > most) return nullptr;
        *value = *value * 10 + (*p - u'0');
    }
    // "0" passes and "07" does not. *value may already have been changed when none is answered.
    if (count == 0 || (count > 1 && text[0] == u'0')) return nullptr;
    return text + count;
}

// Extended-length paths: which paths take the "\\?\" form, and the form
// itself. A path that the system would rewrite keeps its plain form, since
// the extended form would name another file than today's.
#include "platform/extended_path.h"

#include "platform/path_text.h"

// Answers whether the `length` units at `name` start with the three letters of `word`, any case.
static bool starts_with_word(const char16_t* name, uint32_t length, const char16_t* word) {
    if (length < 3) return false;
    for (uint32_t i = 0; i < 3; ++i)
        if (ascii_upper(name[i]) != word[i]) return false;
    return true;
}

// Answers whether the component names a DOS device (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9, also with an extension or blanks behind): a plain path
// with one means the device.
static bool names_device(const char16_t* name, uint32_t length) {
    uint32_t base = 0;
    while (base < length && name[base] != u'.') ++base;
    while (base > 0 && name[base - 1] == u' ') --base;
    if (base == 3)
        return starts_with_word(name, 3, u"CON") || starts_with_word(name, 3, u"PRN") ||
               starts_with_word(name, 3, u"AUX") || starts_with_word(name, 3, u"NUL");
    return base == 4 && (starts_with_word(name, 4, u"COM") || starts_with_word(name, 4, u"LPT")) &&
           name[3] >= u'1' && name[3] <= u'9';
}

// Answers whether the text from `p` on is one or more components separated
// by '\' that the system takes as they are: none empty, "." or "..", none
// ending in '.' or ' ', none holding a '/', none a device name.
static bool components_kept(const char16_t* p) {
    for (;;) {
        const char16_t* start = p;
        while (*p && *p != u'\\') {
            if (*p == u'/') return false;
            ++p;
        }
        uint32_t length = static_cast<uint32_t>(p - start);
        if (length == 0 || start[length - 1] == u'.' || start[length - 1] == u' ') return false;
        if (names_device(start, length)) return false;
        if (!*p) return true;
        ++p;
    }
}

static bool is_letter(char16_t unit) { return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z'); }

os_extended_form os_extended_form_of(const char16_t* path) {
    const os_extended_form plain = {u"", 0, false};
    if (!path) return plain;
    if (path[0] == u'\\' && path[1] == u'\\' && path[2] == u'?' && path[3] == u'\\') return {u"", 0, true};
    if (is_letter(path[0]) && path[1] == u':' && path[2] == u'\\')
        return components_kept(path + 3) ? os_extended_form{u"\\\\?\\", 0, true} : plain;
    // A UNC path: "\\server\share..."; "\\." and "\\?" start device paths.
    if (path[0] == u'\\' && path[1] == u'\\' && path[2] != u'.' && path[2] != u'?') {
        const char16_t* share = path + 2;
        while (*share && *share != u'\\') ++share;
        if (*share && components_kept(path + 2)) return {u"\\\\?\\UNC\\", 2, true};
    }
    return plain;
}

uint32_t os_extended_path(const char16_t* path, char16_t* output, uint32_t room) {
    if (!path) path = u"";
    os_extended_form form = os_extended_form_of(path);
    uint32_t used = 0;
    const char16_t* parts[] = {form.prefix, path + form.skipped};
    for (const char16_t* part : parts) {
        for (const char16_t* p = part; *p; ++p) {
            if (used + 1 >= room) {
                if (room > 0) output[0] = 0;
                return 0;
            }
            output[used++] = *p;
        }
    }
    if (room == 0) return 0;
    output[used] = 0;
    return used;
}

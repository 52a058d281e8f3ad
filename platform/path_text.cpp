// Path text: plain unit work over the seam's module-path call.
#include "platform/path_text.h"

#include "platform/processes.h"

const char16_t* last_backslash(const char16_t* path) {
    const char16_t* found = nullptr;
    // Later matches overwrite earlier ones, so for "C:\a\b.exe" the answer points at the backslash
    // before b.exe.
    for (const char16_t* p = path; *p; ++p)
        if (*p == u'\\') found = p;
    return found;
}

char16_t* last_backslash(char16_t* path) {
    // The cast only restores the constness the caller's own pointer never had.
    return const_cast<char16_t*>(last_backslash(static_cast<const char16_t*>(path)));
}

bool keep_directory_part(char16_t* path) {
    char16_t* cut = last_backslash(path);
    if (!cut) return false;
    *cut = 0;
    return true;
}

bool is_absolute_path(const char16_t* path) {
    bool letter = (path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z');
    if (letter) return path[1] == u':' && path[2] == u'\\';
    return path[0] == u'\\' && path[1] == u'\\' && path[2] != 0 && path[2] != u'\\';
}

void trim_trailing_backslashes(char16_t* path, uint32_t kept) {
    uint32_t length = 0;
    while (path[length]) ++length;
    while (length > kept && path[length - 1] == u'\\') path[--length] = 0;
}

uint32_t fetch_own_module_path(char16_t* buffer, uint32_t capacity) {
    uint32_t length = os_get_module_file_name(buffer, capacity);
    // Without room for even a terminator, the buffer is left untouched.
    if (length == 0 && capacity > 0) buffer[0] = 0;
    return length;
}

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

uint32_t fetch_own_module_path(char16_t* buffer, uint32_t capacity) {
    uint32_t length = os_get_module_file_name(buffer, capacity);
    // Without room for even a terminator, the buffer is left untouched.
    if (length == 0 && capacity > 0) buffer[0] = 0;
    return length;
}

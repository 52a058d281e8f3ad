// Small rules of path text that the launcher's layers share, each written
// once: where a path's directory part ends, which paths are absolute, the
// own executable's path, and letters compared as the system compares ASCII
// names. The same on both sides of the seam; a forward slash is no
// separator here.
#pragma once

#include <cstdint>  // uint32_t

// The last backslash of `path`, none when it has none.
const char16_t* last_backslash(const char16_t* path);
char16_t* last_backslash(char16_t* path);

// Ends `path` at its last backslash, so that its directory part remains
// ("C:" for a file at a drive's root); false, the path unchanged, when it
// has no backslash.
bool keep_directory_part(char16_t* path);

// Whether `path` is an absolute path: a drive's ("C:\...") or a UNC one ("\\server\...",
// the extended-length "\\?\..." too).
bool is_absolute_path(const char16_t* path);

// Removes every backslash that ends `path`, but for its first `kept` units
// (3 keeps the root of a drive, "C:\").
void trim_trailing_backslashes(char16_t* path, uint32_t kept);

// Fetches the own executable's path as the system reports it into `buffer`
// of `capacity` units; answers its length, or 0 with `buffer` empty when the
// system gives none.
uint32_t fetch_own_module_path(char16_t* buffer, uint32_t capacity);

// `unit` with an ASCII lower-case letter made upper case; every other unit
// as it is.
constexpr char16_t ascii_upper(char16_t unit) {
    return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit;
}

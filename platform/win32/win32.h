// Only Win32 specific code lives in platform/win32/: the one place that
// includes <windows.h>. This header gives the casts between the seam's
// char16_t text and the system's wchar_t text.
#pragma once

#include <windows.h>

static_assert(sizeof(wchar_t) == 2, "Windows wide text is UTF-16");

inline const wchar_t* win_text(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
inline wchar_t* win_text(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
inline const char16_t* seam_text(const wchar_t* text) { return reinterpret_cast<const char16_t*>(text); }
inline char16_t* seam_text(wchar_t* text) { return reinterpret_cast<char16_t*>(text); }

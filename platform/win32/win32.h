// Only Win32 specific code lives in platform/win32/: the one place that
// includes <windows.h>. This header gives the casts between the seam's
// char16_t text and the system's wchar_t text.
#pragma once

#include <windows.h>

#include <cstdint>  // uint32_t

#include "platform/extended_path.h"

static_assert(sizeof(wchar_t) == 2, "Windows wide text is UTF-16");

inline const wchar_t* win_text(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
inline wchar_t* win_text(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
inline const char16_t* seam_text(const wchar_t* text) { return reinterpret_cast<const char16_t*>(text); }
inline char16_t* seam_text(wchar_t* text) { return reinterpret_cast<char16_t*>(text); }

// A FILETIME as the seam's 100-ns count since 1601.
inline uint64_t win_time_value(const FILETIME& time) {
    return static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

// Room for the extended-length form of the longest path that the logic
// passes (4095 units) and its terminator.
constexpr uint32_t win_path_room = 4096 + os_extended_overhead_units;

// `path` in its extended-length form, written into `room` (win_path_room
// units) when it needs a prefix; `path` itself when it needs none, has none
// or its form does not fit (the system then takes it as it is).
const wchar_t* win_extended(const char16_t* path, char16_t* room);

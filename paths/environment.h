// Environment variables whose names are constant narrow texts.
#pragma once

#include <cstdint>  // uint32_t

inline constexpr char parent_variable[] = "TOVRAS_ONEFILE_PARENT";
inline constexpr char start_variable[] = "TOVRAS_ONEFILE_START";
inline constexpr char directory_variable[] = "TOVRAS_ONEFILE_DIRECTORY";
inline constexpr char original_argv0_variable[] = "TOVRAS_ORIGINAL_ARGV0";
// Set by a cache-mode run that falls back to the per-run mode, for the
// nested instance that mode starts: the one hand-off that makes a
// cache-mode image run the per-run mode. The launcher's own: it is removed
// before the application runs (launcher/application.h).
inline constexpr char per_run_variable[] = "TOVRAS_ONEFILE_PER_RUN";
// An absolute path that replaces {CACHE_DIR}\tovras as the cache's base.
inline constexpr char cache_variable[] = "TOVRAS_ONEFILE_CACHE";

// A heap copy of the value, owned by the caller; none for a variable that is
// absent, empty, longer than 32767 units, or when the copy cannot be had.
char16_t* env_get(const char* name);
void env_set(const char* name, const char16_t* value);
void env_unset(const char* name);

// Appends the narrow `text` to the wide text in `output`, each byte widened
// by itself through the runtime's multibyte conversion (in the classic
// locale every byte becomes the unit of the same value). Ends the process
// when a byte does not give exactly one unit or the text does not fit.
void append_widened_bytes(char16_t* output, const char* text, uint32_t room);

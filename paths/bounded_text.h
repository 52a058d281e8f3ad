// Bounded copies, appends and joins into the fixed wide buffers. `room`
// counts the units available from the start of the destination, terminator
// included; a text that does not fit with its terminator is the Abort, but
// for the join, which answers false (a path that does not fit is a path the
// caller passes over). Nothing is ever truncated to fit.
#pragma once

#include <cstdint>  // uint32_t

// The number of units before the terminator.
uint32_t text_length(const char16_t* text);

// Copies `source` and its terminator into `destination`, from the first unit
// to the last, so the source may lie later in the same buffer.
void copy_bounded(char16_t* destination, const char16_t* source, uint32_t room);

// Appends `source` to the text in `destination`.
void append_bounded(char16_t* destination, const char16_t* source, uint32_t room);

// Appends one unit to the text in `destination`.
void append_unit_bounded(char16_t* destination, char16_t unit, uint32_t room);

// Writes `parent`, a backslash, the first `name_units` units of `name` and
// `suffix` into `path` (apart from all three) when that fits `room` with its
// terminator; answers false, with nothing written, when it does not.
bool join_bounded(char16_t* path, const char16_t* parent, const char16_t* name, uint32_t name_units,
                  const char16_t* suffix, uint32_t room);

// Unit-by-unit equality, length included; no case folding.
bool texts_equal(const char16_t* a, const char16_t* b);

// Answers the text after `prefix` at the start of `text`, or none when the
// text does not start with it; letter case counts.
const char16_t* after_prefix(const char16_t* text, const char16_t* prefix);

// Answers the text after a number as the launcher writes one: 1 to `most`
// decimal digits, no leading zero but in 0 itself, its value in *value;
// none for anything else.
const char16_t* after_decimal(const char16_t* text, uint32_t most, uint64_t* value);

// The user's temporary directory, as {TEMP} expands it.
#pragma once

#include <cstdint>  // uint32_t

// The longest temporary directory used in its long form. Below it the
// unpack directory's name at its longest ("\onefile_", 10 digits of id,
// "_", 19 of time: 39 units) still keeps within MAX_PATH - 12, the classic
// limit of a directory's path (room for an 8.3 file name), so that its
// libraries load without the long-path policy. A longer one is used in its
// short form where that is short enough.
constexpr uint32_t temp_long_form_units = 260 - 12 - 39;

// Appends the temporary directory at `end`, which has `room_left` units up
// to the end of its buffer: what GetTempPathW gives, and where the call
// fails for a path too long (or would need more room), the first of TMP,
// TEMP and USERPROFILE that is set, as the call reads them. A value that is
// relative is refused; one longer than temp_long_form_units is taken in its
// short form, and refused when there is none within that length. A
// directory that GetTempPathW gives is taken in its short form on the same
// terms, and as it is when there is none. Answers false, with nothing
// appended, when there is no directory to use; launcher_state.temp_refusal
// then names the variable whose value was the cause, if one was.
bool append_temp_folder(char16_t* end, uint32_t room_left);

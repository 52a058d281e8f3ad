// A SID's text form, as the registry names the profile of a user: the same
// on both sides of the seam.
#pragma once

#include <cstdint>  // uint32_t

#include "platform/security.h"

// Room for the longest SID text: "S-1-", a 48-bit authority as 0x and 12
// hex digits, 15 subauthorities of up to 10 digits and their dashes, and
// the terminator.
constexpr uint32_t sid_text_capacity = 4 + 14 + 15 * 11 + 1;

// Writes "S-1-A-S1-S2-..." as ConvertSidToStringSidW does: the identifier
// authority in decimal below 2^32, else as 0x and 12 upper-case hex digits.
// False, `text` empty, for bytes that are no SID of revision 1 with at most
// 15 subauthorities, or when the text does not fit `capacity` units.
bool sid_text(const os_sid* sid, char16_t* text, uint32_t capacity);

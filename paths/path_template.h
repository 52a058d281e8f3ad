// Path templates: literal text with {KEY} placeholders.
#pragma once

#include <cstdint>  // uint32_t, int32_t

// Expands `template_text` into `output` (room units, terminator included).
// Answers false when a key is unknown, a literal unit does not fit, a known
// folder cannot be had or a nested expansion fails; output then holds what
// was expanded so far. An expansion that does not fit is the Abort.
bool expand_path_spec(char16_t* output, const char16_t* template_text, uint32_t room);

// Appends the known folder `folder` (a CSIDL value) to the text in `output`.
// Answers false when the platform cannot give the folder.
bool append_known_folder(char16_t* output, int32_t folder, uint32_t room);

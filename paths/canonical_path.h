// The canonical form of an executable's path, so that the paths of two
// processes can be compared.
#pragma once

#include <cstdint>  // uint32_t

// The final path of the file, without the extended-length and UNC prefixes
// (resolve on), or a plain bounded copy (resolve off). `output` and `input`
// may be the same buffer. Ends the process when the file cannot be opened or
// the final path does not fit.
void resolve_final_path(char16_t* output, const char16_t* input, uint32_t room, bool resolve);

// Replaces the directory part of `path` with its short form, keeping the file
// name as it is.
void shorten_directory_part(char16_t* path, uint32_t room);

// Extraction: each entry becomes a file below target_dir, with the
// directories its name implies.
#pragma once

#include <cstdint>  // uint64_t

// Writes the current entry: output_path holds its path, the stream stands at
// its size field. Answers the content's size; every failure ends the process.
uint64_t extract_entry();

// The tovras-pack command: options, the checks of every input, and the
// packing itself through a temporary file that becomes the output only
// when it is complete.
#pragma once

#include <string>  // std::string
#include <vector>  // std::vector

namespace tovras {

// Runs the command with `args` (UTF-8, without the program name). Answers
// the exit status: 0 done, 1 an error, 2 a usage error.
int run_tovras_pack(const std::vector<std::string>& args);

}  // namespace tovras

// The tovras-pack command: the command line read, and what it asks for
// run: a pack (its plan, then the write), or a reader of a packed
// executable (--list, --verify, --extract).
#pragma once

#include <string>  // std::string
#include <vector>  // std::vector

namespace tovras {

// Runs the command with `args` (UTF-8, without the program name). Answers
// the exit status: 0 done, 1 an error, 2 a usage error (among several
// refusals, 2 when any of them is one).
int run_tovras_pack(const std::vector<std::string>& args);

}  // namespace tovras

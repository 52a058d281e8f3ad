// What the command answers for its refusals: each printed on standard
// error with its own ending, and the exit status of the worst of them.
#pragma once

#include <vector>  // std::vector

#include "packer/pack_error.h"

namespace tovras {

inline constexpr int status_failure = 1;
inline constexpr int status_usage = 2;

// Answers the exit status of `refusals`: 0 for none, 2 when any of them is
// a usage error (the command line must change, whatever else failed), 1
// otherwise.
int refusal_status(const std::vector<pack_error>& refusals);

// Prints each of `refusals` in its order, "tovras-pack: error: TEXT", a
// usage error ending with "(see tovras-pack --help)", and answers
// refusal_status.
int report(const std::vector<pack_error>& refusals);

}  // namespace tovras

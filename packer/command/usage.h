// What tovras-pack --help prints: every form of the command, its options,
// the two modes of a packed executable and the exit statuses.
#pragma once

#include <string>  // std::string

namespace tovras {

extern const std::string usage_text;

}  // namespace tovras

#include "packer/command/refusals.h"

#include <algorithm>  // std::any_of
#include <cstdio>     // std::fprintf

namespace tovras {

int refusal_status(const std::vector<pack_error>& refusals) {
    if (refusals.empty()) return 0;
    const bool usage = std::any_of(refusals.begin(), refusals.end(),
                                   [](const pack_error& e) { return e.kind == pack_error_kind::usage; });
    return usage ? status_usage : status_failure;
}

int report(const std::vector<pack_error>& refusals) {
    for (const pack_error& e : refusals)
        std::fprintf(stderr, "tovras-pack: error: %s%s\n", e.text.c_str(),
                     e.kind == pack_error_kind::usage ? " (see tovras-pack --help)" : "");
    return refusal_status(refusals);
}

}  // namespace tovras

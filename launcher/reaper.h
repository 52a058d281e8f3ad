// The reaping of killed runs' directories. A first instance that is ended
// from outside (TerminateProcess, a crash) leaves its unpack directory
// behind; a later first instance removes it once that run is over.
#pragma once

#include <cstdint>  // uint32_t

// At most this many entries of the temporary directory are looked at per
// run, and at most this many directories are removed.
constexpr uint32_t reap_examined_limit = 32;
constexpr uint32_t reap_removed_limit = 2;
// A claimed directory (".reap") is taken up again only after this long, in
// 100-ns units: ten minutes.
constexpr uint64_t reap_claim_stale_age = 10ull * 60 * 10000000;

// Looks in target_dir's parent for unpack directories of runs that are over
// and owned by the token's user alone, claims each by a rename and removes
// it with one walk. Always returns; reports nothing and changes nothing of
// this run: any call that fails only means a directory less is removed.
void reap_killed_runs();

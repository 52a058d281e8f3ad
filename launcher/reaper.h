// The reaping of killed runs' directories. A first instance that is ended
// from outside (TerminateProcess, a crash) leaves its unpack directory
// behind; a later first instance removes it once that run is over.
#pragma once

#include <cstdint>  // uint32_t

// At most this many entries of the temporary directory are looked at per
// run, from a position that moves from run to run, and at most this many
// directories are removed.
constexpr uint32_t reap_examined_limit = 32;
constexpr uint32_t reap_removed_limit = 2;
// A claimed directory (".reap") is taken up again only after this long, in
// 100-ns units: ten minutes.
constexpr uint64_t reap_claim_stale_age = 10ull * 60 * 10000000;

// Where a run of process `process_id` at `now` (100-ns units since 1601)
// starts to examine the `count` entries of the temporary directory (count
// above 0): a position below count that moves with the second and the id.
uint32_t reap_start_position(uint64_t now, uint32_t process_id, uint32_t count);

// Looks in target_dir's parent for unpack directories of runs that are over
// and owned by the token's user alone, claims each by a rename and removes
// it with one walk; a claim older than reap_claim_stale_age (its reaper
// killed) is claimed again by a rename of its own and removed. Always returns; reports nothing and changes nothing of
// this run: any call that fails only means a directory less is removed.
void reap_killed_runs();

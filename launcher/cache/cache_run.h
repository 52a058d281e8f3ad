// The cache mode: a version of the application is unpacked once, into
// {CACHE_DIR}\tovras\NAME\KEY (KEY the seal's content key), and every later
// run loads the main library from there in its own process, after checking
// that the folder is private and whole. Whatever keeps the cache from being
// used safely makes the run fall back to the per-run mode, silently.
#pragma once

#include <cstdint>  // int32_t

// Runs a cache-mode image; answers the exit status of a fallback run, or
// never returns (the application's run_code ends the process).
int32_t run_cache_mode();

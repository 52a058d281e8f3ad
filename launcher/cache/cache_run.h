// The cache mode: a version of the application is unpacked once, into
// {CACHE_DIR}\tovras\NAME\KEY (KEY the seal's content key), and every later
// run loads the main library from there in its own process, or starts the
// program from there and waits for it, after checking that the folder is
// private and whole. Whatever keeps the cache from being used safely makes
// the run fall back to the per-run mode, silently.
#pragma once

#include "launcher/cache/cache_index.h"
#include "launcher/cache/cache_place.h"
#include "launcher/private_folder.h"

// What a cache-mode run holds: its locks until the process ends, and the
// indexes of the version it installs and of one it judges.
struct cache_install_record {
    private_judge judge;
    os_handle version_lock;  // KEY.lock
    char16_t staging[cache_path_capacity];
    char16_t staging_lock_path[cache_path_capacity];
    os_handle staging_lock;  // deleted when it is closed
    os_handle mutex;         // the install's, for the version
    cache_index index;       // of the version installed, noted as its entries are extracted
    cache_index judged;      // of a KEY folder read to judge it: at a warm start, or one another run installed
};

extern cache_install_record cache_install;

// Runs a cache-mode image over what the prologue read of it
// (launcher/run_sequence.h). Never returns when the application runs (its
// run_code, or the end of the program, ends the process) or the run fails;
// returns when the cache cannot be used safely, the per-run mode to run
// instead, having handed that mode on to the nested instance that the
// per-run mode starts for a library.
void run_cache_mode();

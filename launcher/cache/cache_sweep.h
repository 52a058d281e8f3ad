// The sweep of old versions, after a run installed a new one (never on a
// warm start): in the application's folder, the other versions that no run
// holds and that nobody used for 7 days, and what killed installs left
// (staging folders, folders moved aside, temporary indexes) once no run
// holds it and it is older than an hour. Two applications that happen to
// share a NAME thus keep each other's versions while both are used.
// Bounded like the reaper; nothing of it can fail the run.
#pragma once

#include <cstdint>  // uint32_t, uint64_t

#include "launcher/private_folder.h"

constexpr uint64_t sweep_unused_age = 7ull * 24 * 3600 * 10000000;
constexpr uint64_t sweep_leftover_age = 3600ull * 10000000;
constexpr uint32_t sweep_examined_limit = 64;
constexpr uint32_t sweep_removed_limit = 2;

void sweep_old_versions(const private_judge* judge);

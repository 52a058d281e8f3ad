// The removal of a directory tree through the platform's file calls alone:
// a walk from the bottom up that never leaves the directory it was given.
// It lies below failure reporting, which uses it, and reports nothing.
#pragma once

#include <cstdint>  // uint32_t

#include "platform/types.h"

// The longest plain path whose tree the walk is sure to reach: every file
// and folder that extraction makes below target_dir is this long at most.
constexpr uint32_t removal_path_units = 4095;

// Asked with the root's open handle before anything is removed: whether
// the walk may go on. `context` is the caller's.
using removal_judge = bool (*)(os_handle root, const void* context);

// One walk: removes root with everything below it. Every directory is
// opened by handle and held open, without delete sharing, while the walk
// works below it, and every entry is opened on itself and judged through
// its handle: an entry that is a reparse point (junction, symbolic link,
// mount point) is removed as a link and never entered, whatever a listing
// said it was, and one whose final path does not lie below root's (a link
// that the platform shows as a plain entry) is left with what it leads to.
// A root that is a reparse point is removed as a link too, never walked; a
// root that is no directory, or that is not an absolute path (a drive or
// UNC one), is left alone, and so is one that `judge` (when given) refuses.
// Answers whether nothing is left at root. One walk runs at a time: a
// second waits for the first, then finds its work done. Never ends the
// process.
bool remove_tree(const char16_t* root, removal_judge judge = nullptr, const void* context = nullptr);

// The bounded removal: one walk, then, while a directory still stands at
// root, up to 20 more, each after a pause of 100 ms. Reports nothing.
void remove_tree_bounded(const char16_t* root);

// The removal of a directory tree through the platform's file calls alone:
// a walk from the bottom up that never leaves the directory it was given.
// It lies below failure reporting, which uses it, and reports nothing.
#pragma once

#include <cstdint>  // uint32_t

// The longest plain path whose tree the walk is sure to reach: every file
// and folder that extraction makes below target_dir is this long at most.
constexpr uint32_t removal_path_units = 4095;

// One walk: removes root with everything below it; an entry that is a
// reparse point (junction, symbolic link, mount point) is removed as a link
// and never entered. A root that is a reparse point is removed as a link
// too, never walked; a root that is no directory, or that is not an
// absolute path (a drive or UNC one), is left alone. Answers whether nothing
// is left at root. Holds no state outside the call, so two threads may walk
// at once; never ends the process.
bool remove_tree(const char16_t* root);

// The bounded removal: one walk, then, while a directory still stands at
// root, up to 20 more, each after a pause of 100 ms. Reports nothing.
void remove_tree_bounded(const char16_t* root);

// Directory creation: the folders that a path implies, made where missing;
// the ones known to exist are kept in payload_state.created_dirs.
#pragma once

// Makes sure the directory that holds the file `path` exists, creating
// missing ancestors; false when it could not be made.
bool ensure_parent_directories(const char16_t* path);

// Makes sure the one directory `path` exists, without creating ancestors.
bool ensure_directory(const char16_t* path);

// The few services the packer needs from the operating system beyond
// standard C++, one implementation per platform (os/posix.cpp,
// os/win32.cpp); nothing else in the packer differs between them.
#pragma once

#include <cstdio>      // std::FILE
#include <filesystem>  // std::filesystem::path
#include <string>      // std::string
#include <vector>      // std::vector

namespace tovras {

// Answers whether standard error is a terminal, where progress updates in place.
bool stderr_is_terminal();

// Answers the packer's own executable, or an empty path when it cannot be told.
std::filesystem::path own_executable_path();

// Creates or truncates `path` for writing and reading back ("w+b"). Answers
// null with errno set when it cannot.
std::FILE* open_for_update(const std::filesystem::path& path);

// Creates `path` for writing, only where nothing stands at its name (a link
// there included, which is never followed). Answers null with errno set
// when it cannot.
std::FILE* create_new_file(const std::filesystem::path& path);

// Answers the packer's process id, which makes its temporary output's name.
unsigned long current_process_id();

// Makes an interrupt (Ctrl+C, termination) remove `path` before the
// process ends: the temporary output is never left behind. An empty path
// clears it.
void remove_on_interrupt(const std::filesystem::path& path);

}  // namespace tovras

// The few services the packer needs from the operating system beyond
// standard C++, one implementation per platform (os/posix.cpp,
// os/win32.cpp); nothing else in the packer differs between them.
#pragma once

#include <cstdint>     // uint64_t
#include <cstdio>      // std::FILE
#include <filesystem>  // std::filesystem::path
#include <string>      // std::string
#include <system_error>  // std::error_code
#include <vector>      // std::vector

namespace tovras {

// Answers whether standard error is a terminal, where progress updates in place.
bool stderr_is_terminal();

// Answers the packer's own executable, or an empty path when it cannot be told.
std::filesystem::path own_executable_path();

// Creates `path` for writing and reading back ("w+b"), only where nothing
// stands at its name (a link there included, which is never followed). The
// file is executable on POSIX systems, as a linker makes its output: mode
// 0777 less the umask (0755 under the usual 022). Answers null with errno
// set when it cannot (EEXIST: the name is taken).
std::FILE* create_for_update(const std::filesystem::path& path);

// Sets `number` from the system's source of unpredictable bytes, for names
// that no one can plant something at beforehand. False when it cannot.
bool unpredictable_number(uint64_t& number);

// Moves the file or folder `from` to the absent name `to` on the same file
// system, never replacing what stands at `to` (file_exists then, and
// nothing moved). Answers the system's error.
std::error_code move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// A file whatever the path that reaches it: the device and the file's
// number on it (on Windows the volume's serial number and the file index).
struct file_identity {
    uint64_t device = 0;
    uint64_t file = 0;
    bool operator==(const file_identity&) const = default;
};

// Answers whether `path` names an existing file or folder, setting
// `identity`: of what a link points to when `follow_links`, else of the
// link itself. False when it names nothing or cannot be examined.
bool identify_file(const std::filesystem::path& path, file_identity& identity, bool follow_links = true);

// Creates `path` for writing, only where nothing stands at its name (a link
// there included, which is never followed). Answers null with errno set
// when it cannot.
std::FILE* create_new_file(const std::filesystem::path& path);

// Answers the packer's process id, which makes its extraction folder's name.
unsigned long current_process_id();

// Makes an interrupt (Ctrl+C, termination) remove `path` before the
// process ends: the temporary output is never left behind. An empty path
// clears it.
void remove_on_interrupt(const std::filesystem::path& path);

// Makes an interrupt (Ctrl+C, termination) only noted, for work that must
// undo what it made before the process ends (a tree cannot be removed from
// a signal handler): the work polls interrupted() and stops, cleans up, then
// calls end_deferred_interrupts(), which ends the process as the interrupt
// would have when one came.
void defer_interrupts();

// Answers whether an interrupt came since defer_interrupts().
bool interrupted();

// Restores the default handling; ends the process when an interrupt came.
void end_deferred_interrupts();

}  // namespace tovras

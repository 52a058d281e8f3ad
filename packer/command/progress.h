// What the packer tells the user while it packs: on a terminal one line on
// standard error that updates in place, and after the run one summary line.
#pragma once

#include <chrono>   // std::chrono::steady_clock
#include <cstdint>  // uint64_t
#include <cstdio>   // std::FILE
#include <string>   // std::string
#include <utility>  // std::pair
#include <vector>   // std::vector

#include "archive/archive_writer.h"

namespace tovras {

struct progress_display {
    std::FILE* stream = nullptr;  // standard error; null for --quiet
    bool terminal = false;        // the line updates in place
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point last_shown;
    size_t shown_length = 0;      // of the line now on the terminal
};

// Answers a display that writes to `stream` (none for null), updating in
// place when it is a terminal; its clock starts now.
progress_display start_progress(std::FILE* stream, bool terminal);

// Called from the archive writer's progress callback; redraws at most ten
// times a second and only on a terminal.
void show_progress(progress_display& display, const archive_progress& progress);

// Clears the progress line (before an error or warning is printed).
void clear_progress(progress_display& display);

// Prints the summary: first a line per DLL `collected` ("collected NAME
// from FOLDER", the pairs' two parts), then each line `told` (the template
// taken, ...), then `output`, files, bytes in and out (the archive), ratio,
// time, and the file name of the earlier output it `replaced` unless empty.
void show_summary(progress_display& display, const std::string& output, uint64_t files, uint64_t bytes_in,
                  uint64_t bytes_out, const std::string& replaced,
                  const std::vector<std::pair<std::string, std::string>>& collected = {},
                  const std::vector<std::string>& told = {});

// Answers "1 file", "2 files": `count` and `noun`, plural but for one.
std::string counted(uint64_t count, const std::string& noun);

// Answers `bytes` as a size for people: "12.3 MiB", "512 B".
std::string human_size(double bytes);

}  // namespace tovras

// Running host programs from the tests: standard input from /dev/null, the
// exit status and both output streams collected, in the foreground or in
// the background.
#pragma once

#include <filesystem>  // std::filesystem::path
#include <string>      // std::string
#include <vector>      // std::vector

namespace tovras_test {

namespace fs = std::filesystem;

struct run_result {
    int status = -1;         // the exit status, 128 + the signal, or -1 when it could not start
    std::string out;         // standard output, bytes as written
    std::string err;         // standard error
    bool timed_out = false;  // killed at the end of its time
};

struct program_options {
    std::vector<std::string> environment;  // "NAME=value" each; empty: this process's own
    fs::path cwd;                          // empty: this process's own
    int timeout_seconds = 0;               // 0: as long as it runs
};

// A program running in the background; its streams go to files until
// finish_program collects them.
struct started_program {
    int pid = -1;  // -1: it could not start
    std::string program;
    fs::path out_file, err_file;
    int timeout_seconds = 0;
};

// Starts `argv` (argv[0] a path, or a name looked up in PATH); answers the
// running program, pid -1 when it could not start.
started_program start_program(const std::vector<std::string>& argv, const program_options& how = {});
// Waits for the program, killing it once its time is up; answers its status
// and streams (status -1 and a line on standard error when it never
// started), and removes the stream files. Once for each start.
run_result finish_program(started_program& run);
// Answers what finish_program answers for `argv` started and waited for.
run_result run(const std::vector<std::string>& argv, const program_options& how = {});

// Answers what a shell command writes to its standard output and standard
// error, joined; its exit status goes to `status` (-1 when it did not exit).
std::string command_output(const std::string& command, int* status = nullptr);
// Answers `text` as one word of a shell command: in single quotes, each
// single quote of its own written '\''.
std::string shell_quoted(const std::string& text);

}  // namespace tovras_test

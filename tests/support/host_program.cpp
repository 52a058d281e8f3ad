// Running host programs from the tests.
#include "tests/support/host_program.h"

#include <fcntl.h>     // O_RDONLY
#include <signal.h>    // kill, SIGKILL
#include <spawn.h>     // posix_spawnp
#include <stdlib.h>    // mkstemp
#include <sys/wait.h>  // waitpid
#include <unistd.h>    // close

#include <chrono>        // std::chrono
#include <cstdio>        // popen
#include <system_error>  // std::error_code
#include <thread>        // std::this_thread

#include "tests/support/files.h"

// Runs other programs and collects what they print. start_program sends both output streams to
// temporary files, so a program is not held up by a full pipe while nobody reads, and
// finish_program waits, reads the files and removes them. A started_program carries the process,
// the file names and the time limit from one to the other, and run makes both calls in turn.
// command_output goes through a shell and a pipe instead, without a time limit; shell_quoted
// prepares words for such a command.
extern char** environ;

namespace tovras_test {

// A new, empty file for one stream; answers its open descriptor.
static int stream_file(const char* stream, fs::path& name) {
    std::string pattern = (fs::temp_directory_path() / ("tovras-run-" + std::string(stream) + "-XXXXXX")).string();
    // Replaces the X's in place and creates the file, so the pattern holds the real name only
    // after this call.
    int fd = mkstemp(pattern.data());
    name = pattern;
    return fd;
}

// The pointers lead into `texts`, which must stay alive and unchanged while they are used. The
// null at the end is how the spawn call finds the end of a list.
static std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

started_program start_program(const std::vector<std::string>& argv, const program_options& how) {
    started_program run;
    run.program = argv.empty() ? std::string() : argv[0];
    run.timeout_seconds = how.timeout_seconds;
    int out_fd = stream_file("out", run.out_file);
    int err_fd = stream_file("err", run.err_file);
    // The pid stays -1, and a file already made stays on disk under its name in `run`, so
    // finish_program is still needed to remove it.
    if (argv.empty() || out_fd < 0 || err_fd < 0) {
        if (out_fd >= 0) close(out_fd);
        if (err_fd >= 0) close(err_fd);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input stays open on /dev/null: some programs (Wine) fail when it is closed.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    if (!how.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, how.cwd.c_str());
    // Copies, because the spawn call takes pointers to non-const characters.
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = how.environment;
    std::vector<char*> arguments_list = pointers(arguments);
    std::vector<char*> environment_list = pointers(environment);
    pid_t pid = 0;
    if (posix_spawnp(&pid, arguments[0].c_str(), &actions, nullptr, arguments_list.data(),
                     how.environment.empty() ? environ : environment_list.data()) == 0)
        run.pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies of the descriptors, so closing these does not touch its output.
    close(out_fd);
    close(err_fd);
    return run;
}

// Waits for `pid`, killing it once `timeout_seconds` (when not 0) have passed.
static int wait_for(int pid, int timeout_seconds, bool& timed_out) {
    int ended = 0;
    if (timeout_seconds <= 0) {
        waitpid(pid, &ended, 0);
        return ended;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    // With WNOHANG the call answers 0 while the program runs, so it is polled about every 5
    // milliseconds.
    while (waitpid(pid, &ended, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Reaps the killed process and fetches its status, which finish_program turns into 128
            // + 9 = 137.
            waitpid(pid, &ended, 0);
            timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ended;
}

run_result finish_program(started_program& run) {
    run_result result;
    if (run.pid > 0) {
        int ended = wait_for(run.pid, run.timeout_seconds, result.timed_out);
        result.status = WIFEXITED(ended) ? WEXITSTATUS(ended) : 128 + WTERMSIG(ended);
        // The process number is used up once waited for and may be given to another process, so it
        // must not be waited for again.
        run.pid = -1;
        // Read only after the wait, when the program has written all it will.
        result.out = read_file(run.out_file);
        result.err = read_file(run.err_file);
    } else {
        result.err = "cannot start " + run.program;
    }
    // Taking the error code keeps a failed removal from throwing and losing the result.
    std::error_code ignored;
    if (!run.out_file.empty()) fs::remove(run.out_file, ignored);
    if (!run.err_file.empty()) fs::remove(run.err_file, ignored);
    run.out_file.clear();
    run.err_file.clear();
    return result;
}

run_result run(const std::vector<std::string>& argv, const program_options& how) {
    started_program started = start_program(argv, how);
    return finish_program(started);
}

// The newline before the closing brace ends the command, so the group closes even when the command
// has no semicolon at its end.
std::string command_output(const std::string& command, int* status) {
    std::string text;
    // Grouped, so that the standard error of every command in a list is joined.
    FILE* pipe = popen(("{ " + command + "\n} 2>&1").c_str(), "r");
    if (!pipe) {
        if (status) *status = -1;
        return text;
    }
    char piece[4096];
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, pipe)) > 0) text.append(piece, n);
    int ended = pclose(pipe);
    // A shell ended by a signal gives -1 here, not 128 + the signal as in finish_program.
    if (status) *status = WIFEXITED(ended) ? WEXITSTATUS(ended) : -1;
    return text;
}

// Within single quotes a shell gives no other character a meaning, so just the quote needs care:
// it's becomes 'it'\''s'. An empty text becomes '', still one word.
std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += "'";
    return out;
}

}  // namespace tovras_test

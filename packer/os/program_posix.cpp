// Only POSIX-specific code: running a program for os_program.h.
#include "packer/os/os_program.h"

#include <cerrno>   // errno, EINTR
#include <cstring>  // std::strerror

#include <fcntl.h>     // open, O_WRONLY
#include <spawn.h>     // posix_spawnp, posix_spawn_file_actions_*
#include <sys/wait.h>  // waitpid, WIFEXITED, WEXITSTATUS, WIFSIGNALED, WTERMSIG
#include <unistd.h>    // pipe, read, close

// Runs a program to its end and gathers what it writes to standard output. A pipe joins the two
// processes: the child writes into it, and this side reads to the end of the stream before it asks
// for the exit status. Only a normal exit with status 0 counts as success; otherwise `why` carries
// the reason.
extern char** environ;

namespace tovras {

const char folder_list_separator = ':';

bool run_for_output(const std::string& program, const std::vector<std::string>& arguments, std::string& output,
                    std::string& why) {
    output.clear();
    // The pointers borrow the text of `program` and `arguments`, which outlive the spawn; the
    // closing null marks the list's end.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        why = std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries these out in the order added, so the write end is copied onto standard
    // output before both original ends are closed.
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this copy of the write end stayed open, read would never report the end of the stream
    // and the loop below would hang.
    close(pipe_ends[1]);
    if (spawned != 0) {
        close(pipe_ends[0]);
        why = std::strerror(spawned);
        return false;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(pipe_ends[0], buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipe_ends[0]);
    int status = 0;
    // Waiting comes after the reading: a child that fills the pipe blocks until it is drained, and
    // would never end.
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) {
            why = std::strerror(errno);
            return false;
        }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    // posix_spawnp reports a program it cannot start as a child ending with 127.
    if (WIFEXITED(status))
        why = WEXITSTATUS(status) == 127 ? "it cannot be started" : "it ended with status " + std::to_string(WEXITSTATUS(status));
    else
        why = "it was ended by signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return false;
}

}  // namespace tovras

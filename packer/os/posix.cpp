// Only POSIX-specific code: the services of os_services.h on Linux and the like.
#include "packer/os/os_services.h"

#include <cerrno>   // errno, EINVAL, ENOSYS, ENOTSUP
#include <csignal>  // std::signal, std::raise, SIGINT, SIGTERM
#include <cstdio>   // renameat2, RENAME_NOREPLACE (Linux), rename
#include <cstring>  // std::memcpy

#include <fcntl.h>     // open, O_RDWR, O_CREAT, O_EXCL, O_NOFOLLOW, O_CLOEXEC, AT_FDCWD
#include <signal.h>    // SIGHUP
#include <sys/stat.h>  // stat, lstat, mkdir
#include <unistd.h>    // isatty, getpid, unlink, readlink, close, link, rmdir, getentropy

namespace tovras {

namespace {

char interrupt_path[4096];  // read by the signal handler: a fixed buffer, no allocation there

extern "C" void on_interrupt(int signal_number) {
    if (interrupt_path[0] != 0) unlink(interrupt_path);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

volatile std::sig_atomic_t deferred_signal = 0;

extern "C" void on_deferred_interrupt(int signal_number) { deferred_signal = signal_number; }

constexpr int interrupt_signals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

bool stderr_is_terminal() { return isatty(STDERR_FILENO) != 0; }

std::filesystem::path own_executable_path() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    // A result that fills the buffer may have been cut short.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return {};
    return std::filesystem::path(std::string(buffer, static_cast<size_t>(n)));
}

std::FILE* create_for_update(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0777);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "w+b");
    if (file == nullptr) close(fd);
    return file;
}

bool unpredictable_number(uint64_t& number) { return getentropy(&number, sizeof number) == 0; }

std::error_code move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    auto system_error = [] { return std::error_code(errno, std::generic_category()); };
#ifdef __linux__
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return system_error();
#endif
    // Where the file system refuses the flag: a file gets a new link, which
    // never replaces, and loses its old name; a folder gets an empty folder
    // made at its new name, which only it can then replace.
    struct stat s;
    if (lstat(from.c_str(), &s) != 0) return system_error();
    if (S_ISDIR(s.st_mode)) {
        if (mkdir(to.c_str(), 0700) != 0) return system_error();
        if (rename(from.c_str(), to.c_str()) == 0) return {};
        const std::error_code error = system_error();
        rmdir(to.c_str());
        return error;
    }
    if (link(from.c_str(), to.c_str()) != 0) return system_error();
    if (unlink(from.c_str()) == 0) return {};
    const std::error_code error = system_error();
    unlink(to.c_str());
    return error;
}

bool identify_file(const std::filesystem::path& path, file_identity& identity, bool follow_links) {
    struct stat s;
    if ((follow_links ? stat(path.c_str(), &s) : lstat(path.c_str(), &s)) != 0) return false;
    identity = {static_cast<uint64_t>(s.st_dev), static_cast<uint64_t>(s.st_ino)};
    return true;
}

std::FILE* create_new_file(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd == -1) return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) close(fd);
    return file;
}

unsigned long current_process_id() { return static_cast<unsigned long>(getpid()); }

void remove_on_interrupt(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (text.size() >= sizeof interrupt_path) return;  // too long to keep: the file may stay behind
    std::signal(SIGINT, SIG_IGN);  // no handler runs while the buffer changes
    std::memcpy(interrupt_path, text.c_str(), text.size() + 1);
    for (int s : interrupt_signals) std::signal(s, text.empty() ? SIG_DFL : on_interrupt);
}

void defer_interrupts() {
    deferred_signal = 0;
    for (int s : interrupt_signals) std::signal(s, on_deferred_interrupt);
}

bool interrupted() { return deferred_signal != 0; }

void end_deferred_interrupts() {
    for (int s : interrupt_signals) std::signal(s, SIG_DFL);
    if (deferred_signal != 0) std::raise(deferred_signal);  // the default action: the process ends
}

}  // namespace tovras

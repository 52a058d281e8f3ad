// tovras-harness.exe: the Windows side of the integration tests, run under
// Wine from the Linux test scripts.
//
// The exit status of `wine program.exe` keeps only 8 bits, so the harness
// starts the program under test itself and reports its full 32-bit exit
// status in a file. The child shares the harness's standard handles, so on
// success the harness writes nothing to stdout or stderr; on a failure of its
// own it writes one "harness: ..." line to stderr and exits 255.
//
//   tovras-harness run [OPTION]... COMMAND_LINE
//   tovras-harness ctrlc [OPTION]... [--delay-ms N | --when-file PATH] COMMAND_LINE
//   tovras-harness terminate [OPTION]... --when-file PATH COMMAND_LINE
//   tovras-harness short PATH
//   tovras-harness kill PID
//   tovras-harness suspend PID
//   tovras-harness wait PID [SECONDS]
//   tovras-harness child-of PID COMMAND_LINE
//
// COMMAND_LINE is one of --cmdline TEXT, --cmdline-file FILE or -- PROGRAM [ARG]...
//
// Options:
//   --status FILE       write the child's exit status to FILE as 8 lowercase
//                       hex digits and "\n"
//   --env NAME=VALUE    set NAME in the harness's own environment, which the
//                       child inherits; applied in the order given
//   --unset NAME        remove NAME from it
//   --cwd DIR           the current directory of both the harness (so that
//                       CreateProcessW's search of a bare name looks there)
//                       and the child
//   --app PATH          CreateProcessW's application name; without it the
//                       system takes the program from the command line
//   --cmdline TEXT      the child's command line exactly as given
//   --cmdline-file FILE the same, the UTF-16 units (little-endian) that FILE
//                       holds: exact whatever the Unix locale makes of a text,
//                       and longer than the harness's own command line may be
//   -- PROGRAM ARG...   a command line built from these, quoted so that the
//                       child's runtime splits it back into the same strings
//   --delay-ms N        ctrlc only: how long the child runs before the
//                       harness sends CTRL_C_EVENT to its console (default 500)
//   --when-file PATH    ctrlc: send the event once the file PATH exists
//                       (looked for every 20 ms, for 120 s at most) instead
//                       of after a delay; not at all when the child ends first.
//                       terminate: the file that the application writes once
//                       it runs, holding its process id and a line end
//   --pipes INPUT       the child's standard handles are pipes of the
//                       harness's: INPUT (as UTF-8) is written to its input,
//                       which is then closed, and what it writes to its output
//                       and error is copied to the harness's own, to their ends
//   --no-std-handles    start the child with no standard handles at all (as
//                       a program started from the desktop has), not the
//                       harness's own
//   --sealed            give the child's process object an empty DACL before
//                       it runs, so that no other process may open it (the
//                       harness keeps the rights of its own handle)
//
// `terminate` starts the child (a launcher), waits until the --when-file file
// names the application's process, opens that process, terminates the child
// with status 1, as the task manager or a CI time-out would, and then waits
// 60 s at most for the application's process to end: it prints
// "application ended\n" when it did, else "application still runs\n" and
// terminates it itself. --status gets the child's own status.
// `child-of` starts the program with the process PID as its parent
// (PROC_THREAD_ATTRIBUTE_PARENT_PROCESS), as a child that PID itself made
// would be, and neither in the harness's job nor in one of PID's making; it
// prints the program's process id and "\n" and returns without waiting.
// `short` prints GetShortPathNameW(PATH) as UTF-8 followed by "\n".
// `kill` terminates the process PID with status 1, as the task manager or a
// CI time-out would, and returns once it has ended. `suspend` suspends every
// thread of the process PID: it stays, but runs no further. `wait` opens the
// process PID, prints "waiting\n" and returns once it has ended (at once,
// printing nothing, when there is no such process); with SECONDS it waits
// that long at most and then prints "ended\n" or "still runs\n" (the
// status 1).

#include <windows.h>

#include <aclapi.h>    // SetSecurityInfo
#include <tlhelp32.h>  // CreateToolhelp32Snapshot, Thread32First, Thread32Next
#include <cwchar>    // wcscmp
#include <string>
#include <vector>

// No wildcard expansion of the harness's own arguments: they are passed on.
extern "C" {
int _dowildcard = 0;
}

namespace {

constexpr int harness_failure = 255;
constexpr DWORD default_delay_ms = 500;

std::string to_utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                   nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            size, nullptr, nullptr);
    return out;
}

// Raw bytes, no CRT text mode: the tests compare output byte for byte.
bool write_all(HANDLE handle, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        DWORD chunk = static_cast<DWORD>(bytes.size() - done);
        if (!WriteFile(handle, bytes.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

std::wstring system_message(DWORD error) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length ? std::wstring(text, length) : std::wstring(L"unknown error");
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    return message + L" (error " + std::to_wstring(error) + L")";
}

[[noreturn]] void fail(const std::wstring& text) {
    write_all(GetStdHandle(STD_ERROR_HANDLE), "harness: " + to_utf8(text) + "\n");
    ExitProcess(harness_failure);
}

// Takes the last error itself, so call it right after the failing call.
[[noreturn]] void fail_system(const std::wstring& what) {
    DWORD error = GetLastError();
    fail(what + L": " + system_message(error));
}

[[noreturn]] void fail_usage(const std::wstring& text) {
    fail(text + L"\nusage: tovras-harness run [--status FILE] [--env NAME=VALUE]... "
                L"[--unset NAME]... [--cwd DIR] [--app PATH] [--sealed] [--no-std-handles] [--pipes INPUT] "
                L"(--cmdline TEXT | --cmdline-file FILE | -- PROGRAM [ARG]...)\n"
                L"       tovras-harness ctrlc [same options] [--delay-ms N | --when-file PATH] COMMAND_LINE\n"
                L"       tovras-harness terminate [same options] --when-file PATH COMMAND_LINE\n"
                L"       tovras-harness short PATH\n"
                L"       tovras-harness (kill | suspend) PID\n"
                L"       tovras-harness wait PID [SECONDS]\n"
                L"       tovras-harness child-of PID COMMAND_LINE");
}

// Argument 0 as the runtime reads it: quotes only group, backslashes are
// plain characters, so it is quoted whole when it holds a blank.
void append_program(std::wstring& line, const std::wstring& program) {
    if (!program.empty() && program.find_first_of(L" \t") == std::wstring::npos) {
        line += program;
        return;
    }
    line += L'"';
    line += program;
    line += L'"';
}

// The other arguments by the standard rules: inside quotes, backslashes are
// doubled only where a quote follows them, and an embedded quote is escaped.
void append_argument(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t unit : argument) {
        if (unit == L'\\') {
            ++backslashes;
            continue;
        }
        if (unit == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        line += unit;
        backslashes = 0;
    }
    line.append(backslashes * 2, L'\\');  // before the closing quote
    line += L'"';
}

// Which options a mode takes beside the common ones.
enum class mode { run, ctrlc, terminate };

struct options {
    std::wstring status_path;  // empty: no status file
    std::wstring cwd;          // empty: the harness's own
    std::wstring app;          // empty: taken from the command line
    std::wstring command_line;
    bool have_command_line = false;
    DWORD delay_ms = default_delay_ms;
    std::wstring when_file;  // empty: after delay_ms
    bool sealed = false;
    bool no_std_handles = false;
    bool pipes = false;
    std::string input;  // with pipes: what the child reads
};

DWORD parse_delay(const std::wstring& text) {
    if (text.empty() || text.size() > 9) fail_usage(L"--delay-ms wants a number of milliseconds: " + text);
    DWORD value = 0;
    for (wchar_t unit : text) {
        if (unit < L'0' || unit > L'9') fail_usage(L"--delay-ms wants a number of milliseconds: " + text);
        value = value * 10 + (unit - L'0');
    }
    return value;
}

void set_variable(const std::wstring& name, const wchar_t* value) {
    if (name.empty()) fail_usage(L"empty environment variable name");
    if (SetEnvironmentVariableW(name.c_str(), value)) return;
    // Removing a variable that is not there leaves what was asked for.
    if (!value && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return;
    fail_system(value ? L"cannot set " + name : L"cannot remove " + name);
}

// Environment changes take effect while parsing, in the order given.
// The UTF-16 units of a file, little-endian as Windows keeps them.
std::wstring read_units(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail_system(L"cannot open " + path);
    std::wstring text;
    wchar_t piece[4096];
    DWORD got = 0;
    while (ReadFile(file, piece, sizeof piece, &got, nullptr) && got) {
        if (got % sizeof(wchar_t)) fail(path + L" holds an odd number of bytes");
        text.append(piece, got / sizeof(wchar_t));
    }
    CloseHandle(file);
    return text;
}

options parse_options(int argc, wchar_t** argv, mode taken) {
    options opts;
    int i = 2;
    auto value_of = [&](const wchar_t* option) -> std::wstring {
        if (i + 1 >= argc) fail_usage(std::wstring(option) + L" needs a value");
        i += 2;
        return argv[i - 1];
    };
    while (i < argc) {
        std::wstring arg = argv[i];
        if (arg == L"--status") {
            opts.status_path = value_of(L"--status");
        } else if (arg == L"--env") {
            std::wstring pair = value_of(L"--env");
            // From the second unit on: names such as "=C:" begin with '='.
            size_t equals = pair.find(L'=', 1);
            if (equals == std::wstring::npos) fail_usage(L"--env wants NAME=VALUE: " + pair);
            set_variable(pair.substr(0, equals), pair.c_str() + equals + 1);
        } else if (arg == L"--unset") {
            set_variable(value_of(L"--unset"), nullptr);
        } else if (arg == L"--cwd") {
            opts.cwd = value_of(L"--cwd");
        } else if (arg == L"--app") {
            opts.app = value_of(L"--app");
        } else if (arg == L"--sealed") {
            opts.sealed = true;
            ++i;
        } else if (arg == L"--no-std-handles") {
            opts.no_std_handles = true;
            ++i;
        } else if (arg == L"--pipes") {
            opts.input = to_utf8(value_of(L"--pipes"));
            opts.pipes = true;
        } else if (arg == L"--delay-ms" && taken == mode::ctrlc) {
            opts.delay_ms = parse_delay(value_of(L"--delay-ms"));
        } else if (arg == L"--when-file" && taken != mode::run) {
            opts.when_file = value_of(L"--when-file");
            if (opts.when_file.empty()) fail_usage(L"--when-file wants a path");
        } else if (arg == L"--cmdline") {
            if (opts.have_command_line) fail_usage(L"more than one command line");
            opts.command_line = value_of(L"--cmdline");
            opts.have_command_line = true;
        } else if (arg == L"--cmdline-file") {
            if (opts.have_command_line) fail_usage(L"more than one command line");
            opts.command_line = read_units(value_of(L"--cmdline-file"));
            opts.have_command_line = true;
        } else if (arg == L"--") {
            if (opts.have_command_line) fail_usage(L"more than one command line");
            if (i + 1 >= argc) fail_usage(L"-- needs a program");
            append_program(opts.command_line, argv[i + 1]);
            for (int k = i + 2; k < argc; ++k) {
                opts.command_line += L' ';
                append_argument(opts.command_line, argv[k]);
            }
            opts.have_command_line = true;
            break;
        } else {
            fail_usage(L"unknown option: " + arg);
        }
    }
    if (!opts.have_command_line) fail_usage(L"no command line: give --cmdline TEXT, --cmdline-file FILE or -- PROGRAM");
    if (taken == mode::terminate && opts.when_file.empty()) fail_usage(L"terminate needs --when-file PATH");
    return opts;
}

std::wstring full_path(const std::wstring& path) {
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) fail_system(L"cannot resolve " + path);
    std::vector<wchar_t> buffer(size);
    DWORD length = GetFullPathNameW(path.c_str(), size, buffer.data(), nullptr);
    if (length == 0 || length >= size) fail_system(L"cannot resolve " + path);
    return std::wstring(buffer.data(), length);
}

// Children may only use handles that are inheritable; the ones the harness
// got may not be. Failures are left alone: console pseudo-handles of older
// systems refuse the call and are passed on regardless.
HANDLE inheritable_std_handle(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    if (handle && handle != INVALID_HANDLE_VALUE)
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return handle;
}

// An empty, protected DACL on the suspended child's process object: an open
// by any other process is refused from its first instruction on.
void seal(const PROCESS_INFORMATION& process) {
    ACL empty;
    if (!InitializeAcl(&empty, sizeof empty, ACL_REVISION)) fail_system(L"cannot make an empty ACL");
    DWORD error = SetSecurityInfo(process.hProcess, SE_KERNEL_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &empty, nullptr);
    if (error != ERROR_SUCCESS) {
        TerminateProcess(process.hProcess, harness_failure);
        fail(L"cannot seal the child: " + system_message(error));
    }
    if (ResumeThread(process.hThread) == static_cast<DWORD>(-1)) fail_system(L"cannot resume the child");
}

// The harness's ends of the child's pipes, and the threads that feed and
// drain them.
struct pipe_ends {
    HANDLE child_input = nullptr, child_output = nullptr, child_error = nullptr;  // the child's ends
    HANDLE threads[3] = {};
    int thread_count = 0;
};
pipe_ends pipes;

struct relay {
    HANDLE from, to;
};

DWORD WINAPI copy_to_end(void* parameter) {
    relay* copy = static_cast<relay*>(parameter);
    DWORD got = 0;
    // One thread reads each pipe: the buffer is the thread's own.
    std::vector<char> buffer(1 << 16);
    while (ReadFile(copy->from, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got)
        if (!write_all(copy->to, std::string(buffer.data(), got))) break;
    CloseHandle(copy->from);
    return 0;
}

struct feed {
    HANDLE to;
    std::string bytes;
};

DWORD WINAPI write_input(void* parameter) {
    feed* input = static_cast<feed*>(parameter);
    write_all(input->to, input->bytes);
    CloseHandle(input->to);  // the child reads to its end
    return 0;
}

void start_thread(LPTHREAD_START_ROUTINE routine, void* parameter) {
    HANDLE thread = CreateThread(nullptr, 0, routine, parameter, 0, nullptr);
    if (!thread) fail_system(L"cannot start a pipe's thread");
    pipes.threads[pipes.thread_count++] = thread;
}

// A pipe whose end `inheritable_end` (0 the read end, 1 the write end) the child inherits.
void make_pipe(HANDLE ends[2], int inheritable_end) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&ends[0], &ends[1], &inherit, 0)) fail_system(L"cannot make a pipe");
    if (!SetHandleInformation(ends[1 - inheritable_end], HANDLE_FLAG_INHERIT, 0))
        fail_system(L"cannot keep a pipe's end");
}

void start_pipes(const options& opts, STARTUPINFOW& startup) {
    HANDLE input[2], output[2], error[2];
    make_pipe(input, 0);
    make_pipe(output, 1);
    make_pipe(error, 1);
    startup.hStdInput = pipes.child_input = input[0];
    startup.hStdOutput = pipes.child_output = output[1];
    startup.hStdError = pipes.child_error = error[1];
    static feed fed;
    fed = {input[1], opts.input};
    static relay copies[2];
    copies[0] = {output[0], GetStdHandle(STD_OUTPUT_HANDLE)};
    copies[1] = {error[0], GetStdHandle(STD_ERROR_HANDLE)};
    start_thread(write_input, &fed);
    start_thread(copy_to_end, &copies[0]);
    start_thread(copy_to_end, &copies[1]);
}

// Once the child has started: the pipes end when it and whatever inherited
// their ends have closed them, not with the harness's own copies.
void close_child_ends() {
    for (HANDLE end : {pipes.child_input, pipes.child_output, pipes.child_error})
        if (end) CloseHandle(end);
}

// After the child's end: all its output copied.
void finish_pipes() {
    if (pipes.thread_count && WaitForMultipleObjects(pipes.thread_count, pipes.threads, TRUE, INFINITE) == WAIT_FAILED)
        fail_system(L"cannot wait for the pipes");
}

PROCESS_INFORMATION start_child(options& opts) {
    if (!opts.status_path.empty()) opts.status_path = full_path(opts.status_path);  // before --cwd
    if (!opts.when_file.empty()) opts.when_file = full_path(opts.when_file);
    if (!opts.cwd.empty()) {
        opts.cwd = full_path(opts.cwd);
        if (!SetCurrentDirectoryW(opts.cwd.c_str())) fail_system(L"cannot change to " + opts.cwd);
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    if (opts.pipes) {
        start_pipes(opts, startup);
    } else if (!opts.no_std_handles) {
        startup.hStdInput = inheritable_std_handle(STD_INPUT_HANDLE);
        startup.hStdOutput = inheritable_std_handle(STD_OUTPUT_HANDLE);
        startup.hStdError = inheritable_std_handle(STD_ERROR_HANDLE);
    }

    // CreateProcessW may write into the command line.
    std::vector<wchar_t> line(opts.command_line.begin(), opts.command_line.end());
    line.push_back(L'\0');
    PROCESS_INFORMATION process = {};
    BOOL started = CreateProcessW(opts.app.empty() ? nullptr : opts.app.c_str(), line.data(),
                                  nullptr, nullptr, TRUE, opts.sealed ? CREATE_SUSPENDED : 0, nullptr,
                                  opts.cwd.empty() ? nullptr : opts.cwd.c_str(), &startup, &process);
    if (!started) {
        DWORD error = GetLastError();
        fail(L"cannot start " + (opts.app.empty() ? opts.command_line : opts.app) + L": " +
             system_message(error));
    }
    close_child_ends();
    if (opts.sealed) seal(process);
    CloseHandle(process.hThread);
    return process;
}

DWORD wait_for_exit(HANDLE process) {
    if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) fail_system(L"cannot wait for the child");
    DWORD status = 0;
    if (!GetExitCodeProcess(process, &status)) fail_system(L"cannot read the child's exit status");
    CloseHandle(process);
    return status;
}

// The file is written only once the child has ended, so a test that finds no
// file knows the harness failed.
int report_status(const options& opts, DWORD status) {
    if (!opts.status_path.empty()) {
        static const char digits[] = "0123456789abcdef";
        std::string text(8, '0');
        for (int k = 0; k < 8; ++k) text[7 - k] = digits[(status >> (4 * k)) & 0xf];
        text += '\n';
        HANDLE file = CreateFileW(opts.status_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) fail_system(L"cannot create " + opts.status_path);
        if (!write_all(file, text)) fail_system(L"cannot write " + opts.status_path);
        if (!CloseHandle(file)) fail_system(L"cannot close " + opts.status_path);
    }
    return static_cast<int>(status);  // Wine passes on only 8 bits of it
}

int run_mode(int argc, wchar_t** argv) {
    options opts = parse_options(argc, argv, mode::run);
    PROCESS_INFORMATION process = start_child(opts);
    const DWORD status = wait_for_exit(process.hProcess);
    finish_pipes();
    return report_status(opts, status);
}

BOOL WINAPI survive_console_event(DWORD) { return TRUE; }

constexpr DWORD when_file_poll_ms = 20;
constexpr int when_file_polls = 6000;  // 120 s

// Lets the child run until the event is due: after the delay, or once the
// --when-file file exists. Answers whether the child still runs then.
bool child_runs_when_due(const options& opts, HANDLE process) {
    if (opts.when_file.empty()) {
        DWORD waited = WaitForSingleObject(process, opts.delay_ms);
        if (waited != WAIT_TIMEOUT && waited != WAIT_OBJECT_0) fail_system(L"cannot wait for the child");
        return waited == WAIT_TIMEOUT;
    }
    for (int poll = 0; poll < when_file_polls; ++poll) {
        if (GetFileAttributesW(opts.when_file.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        DWORD waited = WaitForSingleObject(process, when_file_poll_ms);
        if (waited == WAIT_OBJECT_0) return false;
        if (waited != WAIT_TIMEOUT) fail_system(L"cannot wait for the child");
    }
    TerminateProcess(process, harness_failure);
    fail(L"no " + opts.when_file + L" within 120 s");
}

int ctrlc_mode(int argc, wchar_t** argv) {
    options opts = parse_options(argc, argv, mode::ctrlc);
    // A process started with Ctrl+C ignored passes that on to its children;
    // the child must see the event, so clear it before the launch.
    SetConsoleCtrlHandler(nullptr, FALSE);
    if (!SetConsoleCtrlHandler(survive_console_event, TRUE)) fail_system(L"cannot register a console handler");
    PROCESS_INFORMATION process = start_child(opts);
    if (child_runs_when_due(opts, process.hProcess)) {
        // Group 0: every process on this console, the harness included.
        if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
            DWORD error = GetLastError();
            TerminateProcess(process.hProcess, harness_failure);
            fail(L"cannot send CTRL_C_EVENT: " + system_message(error));
        }
    }
    return report_status(opts, wait_for_exit(process.hProcess));
}

constexpr DWORD application_end_ms = 60000;

// The application's process id, once the --when-file file holds it whole:
// its digits and a line end.
DWORD application_id(const options& opts, HANDLE child) {
    for (int poll = 0; poll < when_file_polls; ++poll) {
        HANDLE file = CreateFileW(opts.when_file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            char text[32] = {};
            DWORD got = 0;
            BOOL read = ReadFile(file, text, sizeof text - 1, &got, nullptr);
            CloseHandle(file);
            unsigned long long id = 0;
            DWORD k = 0;
            while (read && k < got && text[k] >= '0' && text[k] <= '9' && id <= 0xFFFFFFFFull)
                id = id * 10 + (text[k++] - '0');
            if (k > 0 && k < got && text[k] == '\n' && id <= 0xFFFFFFFFull) return static_cast<DWORD>(id);
        }
        DWORD waited = WaitForSingleObject(child, when_file_poll_ms);
        if (waited == WAIT_OBJECT_0) fail(L"the child ended before " + opts.when_file + L" named the application");
        if (waited != WAIT_TIMEOUT) fail_system(L"cannot wait for the child");
    }
    TerminateProcess(child, harness_failure);
    fail(L"no process id in " + opts.when_file + L" within 120 s");
}

int terminate_mode(int argc, wchar_t** argv) {
    options opts = parse_options(argc, argv, mode::terminate);
    PROCESS_INFORMATION process = start_child(opts);
    const DWORD id = application_id(opts, process.hProcess);
    // Opened before the launcher ends: its id cannot be another process's then.
    HANDLE application = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id);
    if (!application) {
        DWORD error = GetLastError();
        TerminateProcess(process.hProcess, harness_failure);
        fail(L"cannot open the application's process " + std::to_wstring(id) + L": " + system_message(error));
    }
    if (!TerminateProcess(process.hProcess, 1)) fail_system(L"cannot terminate the child");
    const DWORD status = wait_for_exit(process.hProcess);
    DWORD waited = WaitForSingleObject(application, application_end_ms);
    if (waited == WAIT_OBJECT_0) {
        write_all(GetStdHandle(STD_OUTPUT_HANDLE), "application ended\n");
    } else if (waited == WAIT_TIMEOUT) {
        write_all(GetStdHandle(STD_OUTPUT_HANDLE), "application still runs\n");
        TerminateProcess(application, harness_failure);  // so that a failed test leaves nothing running
    } else {
        fail_system(L"cannot wait for the application");
    }
    CloseHandle(application);
    finish_pipes();
    return report_status(opts, status);
}

int short_mode(int argc, wchar_t** argv) {
    if (argc != 3) fail_usage(L"short takes one path");
    const wchar_t* path = argv[2];
    DWORD size = GetShortPathNameW(path, nullptr, 0);
    if (size == 0) fail_system(std::wstring(L"no short name for ") + path);
    std::vector<wchar_t> buffer(size);
    DWORD length = GetShortPathNameW(path, buffer.data(), size);
    if (length == 0 || length >= size) fail_system(std::wstring(L"no short name for ") + path);
    if (!write_all(GetStdHandle(STD_OUTPUT_HANDLE), to_utf8(std::wstring(buffer.data(), length)) + "\n"))
        fail_system(L"cannot write to standard output");
    return 0;
}

DWORD parse_number(const std::wstring& text, const wchar_t* what) {
    if (text.empty() || text.size() > 10) fail_usage(std::wstring(L"not ") + what + L": " + text);
    unsigned long long value = 0;
    for (wchar_t unit : text) {
        if (unit < L'0' || unit > L'9') fail_usage(std::wstring(L"not ") + what + L": " + text);
        value = value * 10 + (unit - L'0');
    }
    if (value > 0xFFFFFFFFull) fail_usage(std::wstring(L"not ") + what + L": " + text);
    return static_cast<DWORD>(value);
}

DWORD parse_process_id(int argc, wchar_t** argv) {
    if (argc != 3) fail_usage(std::wstring(argv[1]) + L" takes one process id");
    return parse_number(argv[2], L"a process id");
}

int kill_mode(int argc, wchar_t** argv) {
    DWORD id = parse_process_id(argc, argv);
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
    if (!process) fail_system(L"cannot open process " + std::to_wstring(id));
    if (!TerminateProcess(process, 1)) fail_system(L"cannot terminate process " + std::to_wstring(id));
    if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) fail_system(L"cannot wait for the process");
    CloseHandle(process);
    return 0;
}

int suspend_mode(int argc, wchar_t** argv) {
    DWORD id = parse_process_id(argc, argv);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) fail_system(L"cannot take a thread snapshot");
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    int suspended = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != id) continue;
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
        if (!thread) fail_system(L"cannot open thread " + std::to_wstring(entry.th32ThreadID));
        if (SuspendThread(thread) == static_cast<DWORD>(-1)) fail_system(L"cannot suspend a thread");
        CloseHandle(thread);
        ++suspended;
    }
    CloseHandle(snapshot);
    if (suspended == 0) fail(L"process " + std::to_wstring(id) + L" has no threads");
    return 0;
}

int wait_mode(int argc, wchar_t** argv) {
    if (argc != 3 && argc != 4) fail_usage(L"wait takes one process id and, at most, a number of seconds");
    DWORD id = parse_number(argv[2], L"a process id");
    const bool bounded = argc == 4;
    const DWORD bound_ms = bounded ? parse_number(argv[3], L"a number of seconds") * 1000 : INFINITE;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (!process) {
        if (GetLastError() == ERROR_INVALID_PARAMETER) return 0;  // no such process: it has ended
        fail_system(L"cannot open process " + std::to_wstring(id));
    }
    if (!write_all(GetStdHandle(STD_OUTPUT_HANDLE), "waiting\n")) fail_system(L"cannot write to standard output");
    DWORD waited = WaitForSingleObject(process, bound_ms);
    CloseHandle(process);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_TIMEOUT) fail_system(L"cannot wait for the process");
    if (!bounded) return 0;
    write_all(GetStdHandle(STD_OUTPUT_HANDLE), waited == WAIT_OBJECT_0 ? "ended\n" : "still runs\n");
    return waited == WAIT_OBJECT_0 ? 0 : 1;
}

int child_of_mode(int argc, wchar_t** argv) {
    if (argc < 4) fail_usage(L"child-of takes a process id and a command line");
    const DWORD parent_id = parse_number(argv[2], L"a process id");
    // The command line's options are read as run's, from argument 3 on.
    options opts = parse_options(argc - 1, argv + 1, mode::run);
    HANDLE parent = OpenProcess(PROCESS_CREATE_PROCESS, FALSE, parent_id);
    if (!parent) fail_system(L"cannot open process " + std::to_wstring(parent_id));
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) fail_system(L"cannot make an attribute list");
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, &parent, sizeof parent,
                                   nullptr, nullptr))
        fail_system(L"cannot name the parent");
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = attributes;
    std::vector<wchar_t> line(opts.command_line.begin(), opts.command_line.end());
    line.push_back(L'\0');
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(opts.app.empty() ? nullptr : opts.app.c_str(), line.data(), nullptr, nullptr, FALSE,
                        EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo, &process))
        fail_system(L"cannot start " + opts.command_line);
    DeleteProcThreadAttributeList(attributes);
    CloseHandle(parent);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (!write_all(GetStdHandle(STD_OUTPUT_HANDLE), std::to_string(process.dwProcessId) + "\n"))
        fail_system(L"cannot write to standard output");
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 2 && wcscmp(argv[1], L"run") == 0) return run_mode(argc, argv);
    if (argc >= 2 && wcscmp(argv[1], L"ctrlc") == 0) return ctrlc_mode(argc, argv);
    if (argc >= 2 && wcscmp(argv[1], L"terminate") == 0) return terminate_mode(argc, argv);
    if (argc >= 2 && wcscmp(argv[1], L"short") == 0) return short_mode(argc, argv);
    if (argc >= 2 && wcscmp(argv[1], L"kill") == 0) return kill_mode(argc, argv);
    if (argc >= 2 && wcscmp(argv[1], L"suspend") == 0) return suspend_mode(argc, argv);
    if (argc >= 2 && wcscmp(argv[1], L"wait") == 0) return wait_mode(argc, argv);
    if (argc >= 2 && wcscmp(argv[1], L"child-of") == 0) return child_of_mode(argc, argv);
    fail_usage(argc >= 2 ? std::wstring(L"unknown command: ") + argv[1] : L"no command");
}

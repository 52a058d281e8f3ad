// The fake world: a scripted stand-in for Windows and its C runtime, for the
// Linux tests. Every platform call of the seam is recorded, in order, in
// `calls`; a test can make the Nth call of a name fail with a given last
// error, and sets up files, environment, processes and libraries beforehand.
// The world is guarded by one lock, so a second thread (the console
// handler's) may use it too.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/types.h"

// How a run ends on the fake world: crt_exit and crt_quick_exit throw it, so
// neither returns, and a test (or the fuzzer) catches it.
struct fake_exit {
    int32_t status;
    bool quick;  // crt_quick_exit: nothing flushed, no handlers
};

// Windows compares names without regard to letter case.
struct fake_name_less {
    bool operator()(const std::u16string& a, const std::u16string& b) const;
};

struct fake_failure {
    std::string call;      // the Win32 or C runtime name, e.g. "CreateDirectoryW"
    int nth;               // 1 for the first call of that name
    uint32_t error;        // the last error the failing call leaves
    bool from_then_on;     // fail every call from the nth on
};

enum class fake_handle_kind { file, process, thread, other };

struct fake_handle_record {
    fake_handle_kind kind;
    std::u16string path;  // file: its name
    uint32_t process_id;  // process: whose
    bool closed;
};

struct fake_process {
    std::u16string executable;  // what QueryFullProcessImageNameW reports
    bool accessible = true;     // OpenProcess with the launcher's rights succeeds
    bool running = true;
    uint32_t exit_code = 0;
    bool ignores_events = false;  // a grace-period wait times out
};

struct fake_access_entry {
    std::string sid;
    uint32_t mask;
    uint8_t flags;
    bool operator==(const fake_access_entry&) const = default;
};

// What a directory was given at its creation.
struct fake_directory_security {
    std::string owner;
    bool dacl_protected;
    std::vector<fake_access_entry> entries;
};

struct fake_library {
    std::map<std::string, os_proc> exports;
};

struct fake_world {
    // --- record of the calls, and scripted failures
    std::vector<std::string> calls;  // "CreateDirectoryW(C:\t\a)"
    std::map<std::string, int> call_counts;
    std::vector<fake_failure> failures;
    int closed_handle_uses = 0;  // calls that met a handle already closed

    // --- C runtime
    std::string stdout_text;  // as the program wrote it (line feeds, not CR LF)
    std::string stderr_text;
    std::vector<std::u16string> arguments;  // argv; set with set_arguments
    std::vector<char16_t*> argv;
    int crt_errno = 0;
    int64_t heap_blocks = 0;  // blocks allocated and not freed

    // --- the own image
    bool has_resource = false;
    std::string resource;  // the RT_RCDATA 27 bytes
    std::u16string module_path = u"C:\\Tools\\app.exe";
    std::u16string command_line = u"app";
    uint32_t process_id = 4120;
    uint64_t system_time = 133537590000000000;  // 1 March 2024, 09:30 UTC
    os_console_handler console_handler = nullptr;

    // --- file system; directories and files by full path
    std::set<std::u16string, fake_name_less> directories;
    std::map<std::u16string, std::string, fake_name_less> files;
    std::set<std::u16string, fake_name_less> held_files;  // open elsewhere: removal leaves them
    std::u16string temp_path = u"C:\\Users\\user1\\AppData\\Local\\Temp\\";
    std::map<int32_t, std::u16string> known_folders = {
        {40, u"C:\\Users\\user1"},
        {28, u"C:\\Users\\user1\\AppData\\Local"},
    };
    std::map<std::u16string, std::u16string, fake_name_less> final_paths;  // default: "\\?\" + path
    std::map<std::u16string, std::u16string, fake_name_less> short_paths;  // default: the path itself
    bool has_final_path_function = true;
    // Directories created with a descriptor, and what they were given.
    std::map<std::u16string, fake_directory_security, fake_name_less> directory_security;

    // --- the process's token; SIDs are their text here
    std::string token_user = "S-1-5-21-1004336348-1177238915-682003330-1001";
    std::string token_app_container;  // empty: the token is in no AppContainer

    // --- environment
    std::map<std::u16string, std::u16string, fake_name_less> environment;

    // --- processes and handles
    std::map<uint32_t, fake_process> processes;  // other live processes by id
    uint32_t parent_process_id = 0;             // the own process's creator, as the snapshot tells it
    std::map<uintptr_t, fake_handle_record> handles;
    uintptr_t next_handle = 0x100;
    uint32_t next_process_id = 5000;
    fake_process child_template;  // what a created child does
    std::vector<std::u16string> created_command_lines;
    std::function<void()> on_child_wait;  // runs (unlocked) at the start of an infinite wait
    std::function<void()> on_timed_wait;  // runs (unlocked) at the start of a wait with a time limit
    // A wait lasts from its start to its return (its hook runs in between):
    // closing a handle that another thread is waiting on is flagged, as it is
    // undefined on Windows.
    std::map<uintptr_t, int> waits_in_progress;
    int closes_during_wait = 0;  // also recorded as "CLOSE-DURING-WAIT(handle)"

    // --- libraries
    std::map<std::u16string, fake_library, fake_name_less> libraries;  // by full path
    std::vector<std::u16string> dll_directories;
};

fake_world& world();
// Guards the world; every fake call takes it.
std::recursive_mutex& fake_lock();
// Back to the default world: nothing recorded, nothing scripted.
void reset_world();

// Make the nth call of `call` fail with `error` (once, or from then on).
void fail_call(const std::string& call, int nth, uint32_t error, bool from_then_on = false);
void set_arguments(const std::vector<std::u16string>& arguments);
void set_resource(const std::string& bytes);
// The recorded calls whose name is `call`, e.g. all "CreateDirectoryW(...)".
std::vector<std::string> calls_named(const std::string& call);

std::string utf8(std::u16string_view text);
std::u16string utf16(std::string_view text);

// --- for the fake's own implementation files
// Records a call and its arguments; true when the test scripted this one to
// fail (its last error is then set).
bool fake_enter(const char* call, const std::string& arguments);
void fake_set_last_error(uint32_t error);
os_handle fake_new_handle(fake_handle_kind kind, const std::u16string& path, uint32_t process_id);
// The record of a handle; counts (and records) a use after close. None for an unknown handle.
fake_handle_record* fake_use_handle(os_handle handle);
std::string fake_hex(uint64_t value);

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
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/security.h"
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

// An entry: a file, directory or link opened on itself (platform/open_entries.h).
enum class fake_handle_kind { file, process, thread, find, other, entry, mutex, job };

struct fake_handle_record {
    fake_handle_kind kind;
    std::u16string path;  // file, entry: its name
    uint32_t process_id;  // process: whose
    bool closed;
    bool inheritable = false;  // a child created with handle inheritance gets it
    bool delete_pending = false;  // entry: removed at its close
    // file: how it was opened, and where the next read starts
    uint32_t access = 0;
    uint32_t share = 0;
    bool delete_on_close = false;
    uint64_t position = 0;
};

using fake_environment = std::map<std::u16string, std::u16string, fake_name_less>;

struct fake_process {
    std::u16string executable;  // what QueryFullProcessImageNameW reports
    bool accessible = true;     // OpenProcess with the launcher's rights succeeds
    bool running = true;
    uint32_t exit_code = 0;
    bool ignores_events = false;  // a grace-period wait times out
    uint64_t creation_time = 0;   // what GetProcessTimes reports
    uint32_t parent_id = 0;       // its creator, as a process snapshot tells it
    std::vector<std::u16string> modules = {};  // the paths that a module snapshot lists
    bool modules_readable = true;         // a module snapshot can be taken
    // A child that the launcher created: what it was given and where it stands.
    fake_environment environment = {};             // a copy of the creator's at its creation
    std::vector<uintptr_t> inherited_handles = {};  // the creator's inheritable handles, if it passed them on
    bool suspended = false;                         // created suspended and not resumed yet
    uintptr_t job = 0;                              // the job it was assigned to; 0 for none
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
    uint32_t label_level = 0;  // its mandatory label's, no-write-up and inherited; 0 without
};

// One entry of a DACL as the reaper reads it back; the SID is its text.
struct fake_acl_entry {
    uint8_t type;  // 0 allowed, 1 denied, others as stored
    uint8_t flags;
    uint32_t mask;
    std::string sid;
};

// A directory as os_inspect_directory reports it.
struct fake_directory_facts {
    uint64_t creation_time = 0;
    std::string owner;
    bool dacl_present = true;  // false: a null DACL
    std::vector<fake_acl_entry> entries;
    uint32_t label_level = 0;  // its mandatory label's integrity level; 0 without one
};

// A reparse point: a junction or directory link, or a link to a file.
struct fake_link {
    std::u16string target;
    bool directory;
};

struct fake_library {
    std::map<std::string, os_proc> exports;
};

// A message box the launcher showed.
struct fake_message_box {
    std::u16string text;
    std::u16string caption;
    uint32_t type;
    uint32_t milliseconds;  // its bound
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
    std::map<uint32_t, std::string> message_texts;  // FormatMessageA's text for a code, before the built-in ones
    int64_t heap_blocks = 0;  // blocks allocated and not freed
    // What a run holds until its process ends, freed by the reset as the
    // end of a process frees it: the C runtime's blocks not freed yet, and
    // the system's own (FormatMessageA's texts, CommandLineToArgvW's
    // arrays), which the launcher never frees.
    std::set<void*> heap;
    std::vector<std::shared_ptr<void>> system_blocks;

    // --- the own image
    bool has_resource = false;
    std::string resource;  // the RT_RCDATA 27 bytes
    bool has_seal = false;
    std::string seal;      // the RT_RCDATA 28 bytes
    bool has_cache_record = false;
    std::string cache_record;  // the RT_RCDATA 29 bytes
    bool has_program_record = false;
    std::string program_record;  // the RT_RCDATA 30 bytes
    std::u16string module_path = u"C:\\Tools\\app.exe";
    std::u16string command_line = u"app";
    uint32_t process_id = 4120;
    uint64_t system_time = 133537590000000000;  // 1 March 2024, 09:30 UTC
    os_console_handler console_handler = nullptr;

    // --- file system; directories and files by full path
    std::set<std::u16string, fake_name_less> directories;
    std::map<std::u16string, std::string, fake_name_less> files;
    std::set<std::u16string, fake_name_less> held_files;  // open elsewhere without delete sharing
    // Files' last-write times: set to system_time when a file is created or
    // written, and by SetFileTime; a test may change them.
    std::map<std::u16string, uint64_t, fake_name_less> file_times;
    // Files open in another process: their access and sharing, as CreateFileW
    // meets them (a lock file that another run holds).
    std::map<std::u16string, std::pair<uint32_t, uint32_t>, fake_name_less> opened_elsewhere;
    uint64_t disk_free = 1ull << 40;  // what GetDiskFreeSpaceExW answers for any volume
    // Named mutexes created, and what a wait on one answers.
    std::vector<std::u16string> mutex_names;
    uint32_t mutex_wait_result = 0;  // os_wait_object_0
    // Attributes beyond an entry's kind (read-only, hidden), by full path.
    std::map<std::u16string, uint32_t, fake_name_less> attributes;
    // Reparse points by full path. A path below one leads to its target, as
    // on Windows; the point itself is removed as a link.
    std::map<std::u16string, fake_link, fake_name_less> links;
    // Names that a directory's enumeration reports beside its entries, as a
    // faulty or hostile file system might; the directory is not empty while
    // it has them.
    std::map<std::u16string, std::vector<std::u16string>, fake_name_less> listed_names;
    // Open enumerations by handle: the entries still to come.
    std::map<uintptr_t, std::vector<os_find_data>> searches;
    // Runs (unlocked) at the start of every FindNextFileW, and of every
    // listing step through an entry's handle (NtQueryDirectoryFile).
    std::function<void()> on_find_next;
    // Runs (unlocked) at the start of every WriteFile.
    std::function<void()> on_write;
    std::multiset<std::u16string, fake_name_less> open_entries;  // the paths of the open entry handles
    int most_open_entries = 0;  // the most entry handles open at one time
    int lock_waits = 0;         // os_acquire_lock calls that found the lock taken
    std::u16string temp_path = u"C:\\Users\\user1\\AppData\\Local\\Temp\\";
    std::map<int32_t, std::u16string> known_folders = {
        {40, u"C:\\Users\\user1"},
        {28, u"C:\\Users\\user1\\AppData\\Local"},
    };
    // "Local AppData" of the registry's User Shell Folders, expanded; empty: absent.
    std::u16string local_app_data_value = u"C:\\Users\\user1\\AppData\\Local";
    std::map<std::u16string, std::u16string, fake_name_less> final_paths;  // default: "\\?\" + path
    std::map<std::u16string, std::u16string, fake_name_less> short_paths;  // default: the path itself
    bool has_final_path_function = true;
    bool has_add_dll_directory = true;  // kernel32 exports AddDllDirectory (not on Vista, nor 7 without KB2533623)
    bool has_set_default_dll_directories = true;  // and SetDefaultDllDirectories, which came with it
    // Directories created with a descriptor, and what they were given.
    std::map<std::u16string, fake_directory_security, fake_name_less> directory_security;
    // What the reaper inspects, by full path: a directory without a record
    // cannot be opened for inspection (access denied). A rename moves the
    // record; one is refused while a held file lies below.
    std::map<std::u16string, fake_directory_facts, fake_name_less> directory_facts;

    // --- the process's token; SIDs are their text here
    std::string token_user = "S-1-5-21-1004336348-1177238915-682003330-1001";
    std::string token_app_container;  // empty: the token is in no AppContainer
    uint32_t token_integrity = 0x2000;  // medium
    bool token_elevated = false;
    bool keeps_labels = true;  // false: a directory's mandatory label reads back as none, as on Wine

    // --- environment
    fake_environment environment;

    // --- processes and handles
    std::map<uint32_t, fake_process> processes;  // other live processes by id
    uint32_t parent_process_id = 0;             // the own process's creator, as the snapshot tells it
    uint64_t process_creation_time = 133537589000000000;  // the own process's: 100 s before system_time
    std::map<uintptr_t, fake_handle_record> handles;
    uintptr_t next_handle = 0x100;
    uint32_t next_process_id = 5000;
    fake_process child_template;  // what a created child does
    std::vector<std::u16string> created_command_lines;
    std::map<uintptr_t, uint32_t> job_limits;  // each job's limit flags as last set
    int waits_on_suspended = 0;  // infinite waits on a child never resumed; also "WAIT-ON-SUSPENDED(handle)"
    std::function<void()> on_child_wait;  // runs (unlocked) at the start of an infinite wait
    std::function<void()> on_timed_wait;  // runs (unlocked) at the start of a wait with a time limit
    // Further points at which a test can hold one thread while another runs,
    // all unlocked: when a child has been created (before CreateProcessW
    // returns), on entry to an infinite wait (before it counts as under way)
    // and after an exit-code query has been answered.
    std::function<void()> on_child_created;
    std::function<void()> before_child_wait;
    std::function<void()> after_exit_code_query;
    // A wait lasts from its start to its return (its hook runs in between):
    // closing a handle that another thread is waiting on is flagged, as it is
    // undefined on Windows.
    std::map<uintptr_t, int> waits_in_progress;
    int closes_during_wait = 0;  // also recorded as "CLOSE-DURING-WAIT(handle)"

    // --- standard handles: GetStdHandle answers these where a test sets
    // them (none, or os_invalid_handle()), else a distinct token for each
    std::map<uint32_t, os_handle> std_handles;

    // --- the desktop (user32)
    bool has_window_station = true;     // GetProcessWindowStation succeeds
    bool has_station_flags = true;      // GetUserObjectInformationW(UOI_FLAGS) succeeds
    uint32_t window_station_flags = 1;  // WSF_VISIBLE: a station a user sees
    std::vector<fake_message_box> message_boxes;
    int32_t message_box_answer = -1;    // os_message_box_still_open: nobody closed it within its bound
    os_session_end_handler session_end_handler = nullptr;  // what the session window runs at WM_ENDSESSION
    os_session_watch_wanted session_watch_wanted = nullptr;  // asked after the delay, before the window

    // --- libraries
    std::map<std::u16string, fake_library, fake_name_less> libraries;  // by full path
    std::vector<std::u16string> dll_directories;
    uint32_t default_dll_directories = 0;  // the last flags set by SetDefaultDllDirectories; 0: never set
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
void set_seal(const std::string& bytes);
// The recorded calls whose name is `call`, e.g. all "CreateDirectoryW(...)".
std::vector<std::string> calls_named(const std::string& call);

std::string utf8(std::u16string_view text);
std::u16string utf16(std::string_view text);
// The plain form of an extended-length path ("\\?\C:\x" is "C:\x",
// "\\?\UNC\s\x" is "\\s\x"), under which the world keeps its entries; any
// other path as it is.
std::u16string fake_plain_name(std::u16string_view path);

// --- for the fake's own implementation files (the file system's names:
// platform/fake/world_names.h)
// Records a call and its arguments; true when the test scripted this one to
// fail (its last error is then set).
bool fake_enter(const char* call, const std::string& arguments);
// The calling thread's last error, as on Windows.
void fake_set_last_error(uint32_t error);
uint32_t fake_last_error();
// Fails the current call with `error`; answers false.
bool fake_refuse(uint32_t error);
os_handle fake_new_handle(fake_handle_kind kind, const std::u16string& path, uint32_t process_id);
// The record of a handle; counts (and records) a use after close. None for an unknown handle.
fake_handle_record* fake_use_handle(os_handle handle);
// The record of an open handle of that kind; none, with ERROR_INVALID_HANDLE
// set, for any other.
fake_handle_record* fake_open_handle(os_handle handle, fake_handle_kind kind);
// Like the system: the text with its terminator when it fits the room, else
// the room needed, and nothing written.
uint32_t fake_give_text(const std::u16string& text, char16_t* buffer, uint32_t room);
// A SID from its text, and back.
void fake_give_sid(os_sid* sid, const std::string& text);
std::string fake_sid_text(const os_sid* sid);
std::string fake_hex(uint64_t value);

// The fake world: the own process, other processes by id, and the child
// that os_create_process makes from `child_template`.
#include "platform/fake/fake_world.h"
#include "platform/processes.h"

#include <cstring>

uint32_t os_get_current_process_id() {
    fake_enter("GetCurrentProcessId", "");
    std::lock_guard guard(fake_lock());
    return world().process_id;
}

// Only a running process can be opened. An unknown id and an ended process give the same error,
// while a running process marked not accessible gives access denied, so a caller can tell the two
// cases apart by the last error.
os_handle os_open_process(uint32_t access, bool inherit, uint32_t process_id) {
    if (fake_enter("OpenProcess", fake_hex(access) + ", " + (inherit ? "TRUE" : "FALSE") + ", " +
                                      std::to_string(process_id)))
        return nullptr;
    std::lock_guard guard(fake_lock());
    auto found = world().processes.find(process_id);
    if (found == world().processes.end() || !found->second.running) {
        fake_set_last_error(os_error_invalid_parameter);
        return nullptr;
    }
    if (!found->second.accessible) {
        fake_set_last_error(os_error_access_denied);
        return nullptr;
    }
    os_handle handle = fake_new_handle(fake_handle_kind::process, u"", process_id);
    world().handles[reinterpret_cast<uintptr_t>(handle)].inheritable = inherit;
    return handle;
}

// Returns the length without the terminator when the path fits, and the capacity itself when it
// was cut. A path of 5 units with capacity 6 is copied whole and gives 5; with capacity 5, 4 units
// and the terminator are written and the result is 5, equal to the capacity. Capacity 0 must leave
// early, since capacity - 1 would wrap around.
static uint32_t give_path(const std::u16string& path, char16_t* buffer, uint32_t capacity) {
    // Like the system: a path that does not fit is cut to capacity - 1 units.
    if (capacity == 0) return 0;
    size_t n = path.size() < capacity ? path.size() : capacity - 1;
    for (size_t i = 0; i < n; ++i) buffer[i] = path[i];
    buffer[n] = 0;
    return static_cast<uint32_t>(path.size() < capacity ? n : capacity);
}

// The handle leads to a process id and the id to the path. Whether the process still runs is not
// checked, so an ended one still gives its path.
uint32_t os_query_full_process_image_name(os_handle process, char16_t* buffer, uint32_t capacity) {
    if (fake_enter("QueryFullProcessImageNameW",
                   fake_hex(reinterpret_cast<uintptr_t>(process)) + ", " + std::to_string(capacity)))
        return 0;
    std::lock_guard guard(fake_lock());
    fake_handle_record* record = fake_use_handle(process);
    if (!record || record->closed || record->kind != fake_handle_kind::process) return 0;
    auto found = world().processes.find(record->process_id);
    if (found == world().processes.end()) return 0;
    // Unlike GetModuleFileNameW, a path that does not fit is no path at all.
    const std::u16string& path = found->second.executable;
    // The extra unit is the terminator: a path of 5 units needs capacity 6. Past this check
    // give_path never has to cut.
    if (path.size() + 1 > capacity) {
        fake_set_last_error(os_error_insufficient_buffer);
        return 0;
    }
    return give_path(path, buffer, capacity);
}

bool os_find_parent_process_id(uint32_t* parent_id) {
    if (fake_enter("NtQueryInformationProcess", "ProcessBasicInformation")) return false;
    std::lock_guard guard(fake_lock());
    *parent_id = world().parent_process_id;
    return true;
}

uint32_t os_get_module_file_name(char16_t* buffer, uint32_t capacity) {
    if (fake_enter("GetModuleFileNameW", std::to_string(capacity))) return 0;
    std::lock_guard guard(fake_lock());
    return give_path(world().module_path, buffer, capacity);
}

// The pointer leads into the world's own string, so it holds only as long as that string is
// neither changed nor destroyed.
const char16_t* os_get_command_line() {
    fake_enter("GetCommandLineW", "");
    std::lock_guard guard(fake_lock());
    return world().command_line.c_str();
}

bool os_create_process(const char16_t* application, char16_t* command_line, bool inherit_handles,
                       uint32_t creation_flags, const os_startup_record* startup, os_process_record* info) {
    std::string arguments = utf8(application ? application : u"(none)") + ", " +
                            utf8(command_line ? command_line : u"(none)") + ", " +
                            (inherit_handles ? "TRUE" : "FALSE") + ", " + fake_hex(creation_flags) + ", " +
                            fake_hex(startup->flags) + ", " +
                            fake_hex(reinterpret_cast<uintptr_t>(startup->std_input)) + ", " +
                            fake_hex(reinterpret_cast<uintptr_t>(startup->std_output)) + ", " +
                            fake_hex(reinterpret_cast<uintptr_t>(startup->std_error));
    // Cleared before the call can be refused, so after a failure the caller finds null handles and
    // zero ids.
    std::memset(info, 0, sizeof *info);
    if (fake_enter("CreateProcessW", arguments)) return false;
    std::function<void()> hook;
    {
        std::lock_guard guard(fake_lock());
        fake_world& w = world();
        uint32_t id = w.next_process_id++;
        // The child is a copy, so what later happens to it does not alter the template; its exit
        // code and its answer to events come from there unless set below.
        fake_process child = w.child_template;
        child.executable = application ? application : u"";
        child.running = true;
        child.suspended = (creation_flags & os_create_suspended) != 0;
        child.environment = w.environment;  // no environment block: a copy of the creator's
        // Closed handles keep their records, hence the check for them. This runs before the
        // child's own two handles are made, so those are not in its list.
        if (inherit_handles)
            for (const auto& [value, record] : w.handles)
                if (record.inheritable && !record.closed) child.inherited_handles.push_back(value);
        w.processes[id] = child;
        w.created_command_lines.push_back(command_line ? command_line : u"");
        // Both handles carry the process id; through it os_resume_thread gets from the thread
        // handle to the process.
        info->process = fake_new_handle(fake_handle_kind::process, u"", id);
        info->thread = fake_new_handle(fake_handle_kind::thread, u"", id);
        info->process_id = id;
        info->thread_id = id + 1;
        // Copied under the lock and called after its release, so the hook can use functions that
        // take the lock themselves.
        hook = w.on_child_created;
    }
    if (hook) hook();  // unlocked, as the other hooks
    return true;
}

bool os_resume_thread(os_handle thread) {
    if (fake_enter("ResumeThread", fake_hex(reinterpret_cast<uintptr_t>(thread)))) return false;
    std::lock_guard guard(fake_lock());
    fake_handle_record* record = fake_open_handle(thread, fake_handle_kind::thread);
    if (!record) return false;
    world().processes[record->process_id].suspended = false;
    return true;
}

// No real time passes: the state of the process and the length of the wait decide the result at
// once. The lock is taken in three stretches with the hooks run between them, so nothing read in
// one stretch can be relied on in the next.
uint32_t os_wait_for_single_object(os_handle handle, uint32_t milliseconds) {
    if (fake_enter("WaitForSingleObject",
                   fake_hex(reinterpret_cast<uintptr_t>(handle)) + ", " + std::to_string(milliseconds)))
        return os_wait_failed;
    std::function<void()> before;
    {
        std::lock_guard guard(fake_lock());
        if (milliseconds == os_infinite) before = world().before_child_wait;
    }
    if (before) before();  // the wait is not under way yet
    std::function<void()> hook;
    uintptr_t key = reinterpret_cast<uintptr_t>(handle);
    {
        std::lock_guard guard(fake_lock());
        fake_handle_record* record = fake_use_handle(handle);
        // A mutex gets its preset result here, before the wait is counted and before the wait
        // hooks are chosen.
        if (record && !record->closed && record->kind == fake_handle_kind::mutex) return world().mutex_wait_result;
        if (!record || record->closed || record->kind != fake_handle_kind::process) {
            fake_set_last_error(os_error_invalid_handle);
            return os_wait_failed;
        }
        hook = milliseconds == os_infinite ? world().on_child_wait : world().on_timed_wait;
        // Raised before the hook and lowered after it, so the hook sees this wait as under way.
        ++world().waits_in_progress[key];
    }
    if (hook) hook();  // unlocked: the hook may run the console handler on another thread
    std::lock_guard guard(fake_lock());
    --world().waits_in_progress[key];
    // Looked up again because the hook ran unlocked and may have changed the handles.
    fake_handle_record* record = fake_use_handle(handle);
    if (!record) return os_wait_failed;
    fake_process& process = world().processes[record->process_id];
    // The process may have ended earlier or during the hook, for instance by os_terminate_process;
    // the exit code set there is then kept.
    if (!process.running) return os_wait_object_0;
    if (process.suspended) {
        if (milliseconds != os_infinite) return os_wait_timeout;  // it cannot end before it runs
        // On Windows the wait would never return: flagged, and the child let end.
        ++world().waits_on_suspended;
        world().calls.push_back("WAIT-ON-SUSPENDED(" + fake_hex(key) + ")");
    }
    // With ignores_events set, a wait of 100 ms times out and the process runs on, but an infinite
    // wait still ends it. Without it, either wait ends a process that is not suspended.
    if (milliseconds == os_infinite || !process.ignores_events) {
        process.running = false;  // the child ends within the wait
        return os_wait_object_0;
    }
    return os_wait_timeout;
}

// The code is written only when the handle is an open process handle; for a running process it is
// os_still_active and not the stored exit code.
bool os_get_exit_code_process(os_handle process, uint32_t* code) {
    if (fake_enter("GetExitCodeProcess", fake_hex(reinterpret_cast<uintptr_t>(process)))) return false;
    bool answered = false;
    std::function<void()> hook;
    {
        std::lock_guard guard(fake_lock());
        hook = world().after_exit_code_query;
        fake_handle_record* record = fake_open_handle(process, fake_handle_kind::process);
        if (record) {
            const fake_process& found = world().processes[record->process_id];
            *code = found.running ? os_still_active : found.exit_code;
            answered = true;
        }
    }
    if (hook) hook();  // unlocked; also after a failed query
    return answered;
}

bool os_terminate_process(os_handle process, uint32_t code) {
    if (fake_enter("TerminateProcess", fake_hex(reinterpret_cast<uintptr_t>(process)) + ", " + std::to_string(code)))
        return false;
    std::lock_guard guard(fake_lock());
    fake_handle_record* record = fake_use_handle(process);
    if (!record || record->closed || record->kind != fake_handle_kind::process) return false;
    // Later waits on the process succeed at once, and exit code queries give this code in place of
    // the template's.
    fake_process& found = world().processes[record->process_id];
    found.running = false;
    found.exit_code = code;
    return true;
}

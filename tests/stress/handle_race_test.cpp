// The child's handle between the main thread and the console handler's
// thread, raced many times: the main thread runs run_child (creation, the
// infinite wait, the exit-code query, the close) and then run_cleanup, as the
// run sequence does, while a second thread delivers Ctrl+C at a random
// moment. The fake world flags every use of a handle after its close and
// every close while another thread is waiting on that handle; each handle
// must be closed exactly once. Built with ThreadSanitizer, which reports
// any data race on the way.
//
// A control run races a handler that closes the handle on its own, without
// the hand-over; the harness must catch it, or it proves nothing.
//
// Usage: handle_race_test [iterations [seed]]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "launcher/child.h"
#include "launcher/cleanup.h"
#include "launcher/state/arguments.h"
#include "launcher/state/launcher_state.h"
#include "paths/bounded_text.h"
#include "platform/crt.h"
#include "platform/fake/fake_world.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "tests/support/launcher_reset.h"

namespace {

using clock_type = std::chrono::steady_clock;

const std::u16string target = u"C:\\Users\\user1\\AppData\\Local\\Temp\\onefile_4120_133537590000000000";
constexpr uint32_t child_exit_code = 7;

int failures = 0;

void check(bool condition, int iteration, const char* what) {
    if (condition) return;
    ++failures;
    if (failures <= 20) std::fprintf(stderr, "iteration %d: %s\n", iteration, what);
}

// Busy for about `nanoseconds`; a sleep would be far too coarse.
void spin_for(int64_t nanoseconds) {
    auto until = clock_type::now() + std::chrono::nanoseconds(nanoseconds);
    while (clock_type::now() < until) std::this_thread::yield();
}

void fresh_run(bool child_ignores_event) {
    tovras_test::reset_launcher_state();
    reset_world();
    fake_world& w = world();
    w.module_path = u"C:\\Tools\\app.exe";
    w.command_line = u"app x \"y z\"";
    set_arguments({u"app", u"x", u"y z"});
    w.directories.insert(u"C:\\Tools");
    w.directories.insert(target);
    w.files[target + u"\\app.dll"] = "MZ";
    w.child_template.exit_code = child_exit_code;
    w.child_template.ignores_events = child_ignores_event;
    launcher_argc = crt_argc();
    launcher_argv = crt_argv();
    copy_bounded(launcher_state.target_dir, target.c_str(), target_dir_capacity);
    launcher_state.cleanup_armed = 1;
}

// A handler without the hand-over: it closes the handle it finds itself.
int unguarded_handler(uint32_t) {
    os_handle child = launcher_state.child_process.load();
    if (child) {
        if (os_wait_for_single_object(child, 5000) != os_wait_object_0) os_terminate_process(child, 0);
        os_close_handle(child);
        launcher_state.child_process.store(nullptr);
    }
    return 0;
}

struct race_delays {
    int64_t handler_start;  // after the main thread starts run_child
    int64_t in_child_wait;  // the main thread lingers in its infinite wait
    int64_t in_grace_wait;  // the handler lingers in its grace-period wait
};

struct race_result {
    uint32_t status;
    bool handler_saw_child;
    bool terminated;
    int closed_handle_uses;
    int closes_during_wait;
    int process_closes;
    int thread_closes;
    bool flagged_in_calls;
    bool handle_left;
};

race_result race(const race_delays& delays, bool child_ignores_event, int (*handler)(uint32_t)) {
    fresh_run(child_ignores_event);
    world().on_child_wait = [d = delays.in_child_wait] { spin_for(d); };
    world().on_timed_wait = [d = delays.in_grace_wait] { spin_for(d); };

    std::atomic<bool> go{false};
    std::thread handler_thread([&] {
        while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
        spin_for(delays.handler_start);
        handler(os_ctrl_c_event);
    });
    go.store(true, std::memory_order_release);
    race_result result = {};
    result.status = run_child();
    run_cleanup();
    handler_thread.join();

    std::lock_guard guard(fake_lock());
    fake_world& w = world();
    std::string process, thread;
    for (const auto& [value, record] : w.handles) {
        if (record.kind == fake_handle_kind::process) process = fake_hex(value);
        if (record.kind == fake_handle_kind::thread) thread = fake_hex(value);
    }
    for (const std::string& call : w.calls) {
        if (call == "WaitForSingleObject(" + process + ", 5000)") result.handler_saw_child = true;
        if (call.rfind("TerminateProcess(", 0) == 0) result.terminated = true;
        if (call == "CloseHandle(" + process + ")") ++result.process_closes;
        if (call == "CloseHandle(" + thread + ")") ++result.thread_closes;
        if (call.rfind("USE-OF-CLOSED-HANDLE(", 0) == 0 || call.rfind("CLOSE-DURING-WAIT(", 0) == 0)
            result.flagged_in_calls = true;
    }
    result.closed_handle_uses = w.closed_handle_uses;
    result.closes_during_wait = w.closes_during_wait;
    result.handle_left = launcher_state.child_process.load() != nullptr;
    return result;
}

bool faulty(const race_result& r) {
    return r.closed_handle_uses != 0 || r.closes_during_wait != 0 || r.flagged_in_calls || r.process_closes != 1 ||
           r.thread_closes != 1 || r.handle_left;
}

// How long one run_child takes here, so that the handler's start falls
// before, inside and after it.
int64_t measure_run_child() {
    std::vector<int64_t> took;
    for (int i = 0; i < 21; ++i) {
        fresh_run(false);
        auto start = clock_type::now();
        run_child();
        took.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now() - start).count());
    }
    std::sort(took.begin(), took.end());
    return took[took.size() / 2];
}

// The detector must be live: a second close and a close during a wait are both flagged.
bool detector_is_live() {
    reset_world();
    os_handle file = fake_new_handle(fake_handle_kind::file, u"C:\\x", 0);
    os_close_handle(file);
    os_close_handle(file);
    world().processes[9] = {u"C:\\Tools\\app.exe"};
    os_handle process = fake_new_handle(fake_handle_kind::process, u"", 9);
    std::atomic<bool> waiting{false}, closed{false};
    world().on_timed_wait = [&] {
        waiting = true;
        while (!closed) std::this_thread::yield();
    };
    std::thread waiter([&] { os_wait_for_single_object(process, 5000); });
    while (!waiting) std::this_thread::yield();
    os_close_handle(process);
    closed = true;
    waiter.join();
    std::lock_guard guard(fake_lock());
    return world().closed_handle_uses >= 2 && world().closes_during_wait == 1;
}

}  // namespace

int main(int argc, char** argv) {
    int iterations = argc > 1 ? std::atoi(argv[1]) : 2000;
    unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 20240301u;
    std::mt19937 random(seed);

    if (!detector_is_live()) {
        std::fprintf(stderr, "the fake world does not flag a use after close or a close during a wait\n");
        return 1;
    }

    int64_t span = measure_run_child();
    std::uniform_int_distribution<int64_t> handler_start(0, span * 3 / 2);
    std::uniform_int_distribution<int64_t> linger(0, span);
    std::uniform_int_distribution<int> coin(0, 1);

    int saw_child = 0, missed_child = 0, terminated = 0;
    for (int i = 0; i < iterations; ++i) {
        race_delays delays = {handler_start(random), coin(random) ? linger(random) : 0,
                              coin(random) ? linger(random) : 0};
        bool ignores = coin(random) != 0;
        race_result r = race(delays, ignores, console_event_handler);
        check(r.closed_handle_uses == 0 && !r.flagged_in_calls, i, "a handle was used after its close");
        check(r.closes_during_wait == 0, i, "a handle was closed while another thread waited on it");
        check(r.process_closes == 1, i, "the process handle was not closed exactly once");
        check(r.thread_closes == 1, i, "the thread handle was not closed exactly once");
        check(!r.handle_left, i, "child_process still holds a handle");
        // The child's own code comes through, or 0 when the handler ended it
        // (a child may also end by itself between the grace period and the
        // termination: then its own code stands).
        check(r.status == child_exit_code || (r.terminated && r.status == 0), i, "the status is not the child's");
        check(!r.terminated || (r.handler_saw_child && ignores), i, "a child was terminated without cause");
        (r.handler_saw_child ? saw_child : missed_child) += 1;
        terminated += r.terminated;
    }
    std::printf("%d races (seed %u, run_child about %lld ns): the handler met the child in %d, found none in %d, "
                "terminated it in %d\n",
                iterations, seed, static_cast<long long>(span), saw_child, missed_child, terminated);
    // Both sides of the race must have been run, or the test proves nothing.
    int least = iterations / 20;
    check(saw_child >= least, -1, "the handler too seldom met the child: the race was not exercised");
    check(missed_child >= least, -1, "the handler too seldom came before or after the child");

    // The control: the same races with a handler that closes on its own.
    int control_runs = iterations / 4 > 50 ? iterations / 4 : 50;
    int caught = 0;
    for (int i = 0; i < control_runs; ++i) {
        race_delays delays = {handler_start(random), linger(random), linger(random)};
        caught += faulty(race(delays, coin(random) != 0, unguarded_handler));
    }
    std::printf("control: a handler that closes the handle itself was caught in %d of %d races\n", caught,
                control_runs);
    check(caught > 0, -1, "the harness did not catch the unguarded handler");

    if (failures) {
        std::fprintf(stderr, "%d failed checks\n", failures);
        return 1;
    }
    return 0;
}

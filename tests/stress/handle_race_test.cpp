// The child's handle between the main thread and the console handler's
// thread. The main thread runs run_child (creation, the infinite wait, the
// exit-code query, the close) and then run_cleanup, as the run sequence
// does, while a second thread delivers Ctrl+C. The fake world flags every
// use of a handle after its close and every close while another thread is
// waiting on that handle; each handle must be closed exactly once. Built
// with ThreadSanitizer, which reports any data race on the way.
//
// The moments that matter are forced, not left to the scheduler: gates in
// the fake world's hooks hold one thread until the other has reached its
// point, so that the handler meets the child before, during and after the
// main thread's wait and close on every run, however loaded the machine.
// Each forced case also checks from the record of the calls that its
// interleaving did happen. Random races follow as extra coverage; their
// checks hold for any interleaving, so they cannot fail for lack of one.
//
// A control runs the same with a handler that closes the handle on its own,
// without the hand-over: every forced case in which it meets the child must
// catch it, and every random race in which it does. Where the main thread
// heads to its close while the handler still waits, the handler holds on a
// few milliseconds more, so that a close which does not wait for it shows
// as a close during its wait.
//
// Usage: handle_race_test [iterations [seed]]   (iterations of the random races)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "launcher/child.h"
#include "launcher/cleanup.h"
#include "launcher/control_state.h"
#include "paths/bounded_text.h"
#include "platform/crt.h"
#include "platform/fake/fake_world.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "state/arguments.h"
#include "state/launcher_state.h"
#include "tests/support/launcher_reset.h"

namespace {

using clock_type = std::chrono::steady_clock;

const std::u16string target = u"C:\\Users\\user1\\AppData\\Local\\Temp\\onefile_4120_133537590000000000";
constexpr uint32_t child_exit_code = 7;

int failures = 0;

void check(bool condition, const std::string& where, const char* what) {
    if (condition) return;
    ++failures;
    if (failures <= 40) std::fprintf(stderr, "%s: %s\n", where.c_str(), what);
}

// Busy for about `nanoseconds`; a sleep would be far too coarse.
void spin_for(int64_t nanoseconds) {
    auto until = clock_type::now() + std::chrono::nanoseconds(nanoseconds);
    while (clock_type::now() < until) std::this_thread::yield();
}

// Opened once, by one thread; waited for by the other. The wait has no time
// limit, so a slow machine only makes it longer; one that lasts is told on
// stderr, as a deadlock would otherwise stay silent until ctest's limit.
class gate {
public:
    explicit gate(const char* name) : name_(name) {}
    void open() {
        {
            std::lock_guard guard(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void wait() {
        std::unique_lock guard(mutex_);
        if (opened_.wait_for(guard, std::chrono::seconds(30), [this] { return open_; })) return;
        std::fprintf(stderr, "still waiting for: %s\n", name_);
        opened_.wait(guard, [this] { return open_; });
    }

private:
    const char* name_;
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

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
    control_state.cleanup_armed = 1;
}

// A handler without the hand-over: it closes the handle it finds itself.
int unguarded_handler(uint32_t) {
    os_handle child = control_state.child_process.load();
    if (child) {
        if (os_wait_for_single_object(child, 5000) != os_wait_object_0) os_terminate_process(child, 0);
        os_close_handle(child);
        control_state.child_process.store(nullptr);
    }
    return 0;
}

// The waits under way on the child's process handle at this moment.
int waits_on_child() {
    std::lock_guard guard(fake_lock());
    for (const auto& [value, record] : world().handles) {
        if (record.kind != fake_handle_kind::process) continue;
        auto found = world().waits_in_progress.find(value);
        return found == world().waits_in_progress.end() ? 0 : found->second;
    }
    return 0;
}

struct race_result {
    uint32_t status;
    int handler_answer;
    bool handler_saw_child;
    bool terminated;
    int closed_handle_uses;
    int closes_during_wait;
    int process_closes;
    int thread_closes;
    bool flagged_in_calls;
    bool handle_left;
    // Where the calls stand in the record; -1: not made.
    int created, main_wait, handler_wait, query, close, terminate;
    // The calls made when the handler began and when it was done (forced runs).
    int handler_began, handler_ended;
};

// Reads the record of the calls, after both threads are done.
void read_record(race_result& result) {
    std::lock_guard guard(fake_lock());
    fake_world& w = world();
    std::string process, thread;
    for (const auto& [value, record] : w.handles) {
        if (record.kind == fake_handle_kind::process) process = fake_hex(value);
        if (record.kind == fake_handle_kind::thread) thread = fake_hex(value);
    }
    result.created = result.main_wait = result.handler_wait = result.query = result.close = result.terminate = -1;
    auto first = [](int& at, int i) {
        if (at < 0) at = i;
    };
    for (int i = 0; i < static_cast<int>(w.calls.size()); ++i) {
        const std::string& call = w.calls[i];
        if (call.rfind("CreateProcessW(", 0) == 0) first(result.created, i);
        if (call == "WaitForSingleObject(" + process + ", " + std::to_string(os_infinite) + ")")
            first(result.main_wait, i);
        if (call == "WaitForSingleObject(" + process + ", 5000)") {
            result.handler_saw_child = true;
            first(result.handler_wait, i);
        }
        if (call == "GetExitCodeProcess(" + process + ")") first(result.query, i);
        if (call.rfind("TerminateProcess(", 0) == 0) {
            result.terminated = true;
            first(result.terminate, i);
        }
        if (call == "CloseHandle(" + process + ")") {
            ++result.process_closes;
            first(result.close, i);
        }
        if (call == "CloseHandle(" + thread + ")") ++result.thread_closes;
        if (call.rfind("USE-OF-CLOSED-HANDLE(", 0) == 0 || call.rfind("CLOSE-DURING-WAIT(", 0) == 0)
            result.flagged_in_calls = true;
    }
    result.closed_handle_uses = w.closed_handle_uses;
    result.closes_during_wait = w.closes_during_wait;
    result.handle_left = control_state.child_process.load() != nullptr;
}

bool faulty(const race_result& r) {
    return r.closed_handle_uses != 0 || r.closes_during_wait != 0 || r.flagged_in_calls || r.process_closes != 1 ||
           r.thread_closes != 1 || r.handle_left;
}

// What the hand-over promises, whatever the interleaving.
void check_hand_over(const race_result& r, bool ignores, const std::string& where) {
    check(r.closed_handle_uses == 0 && !r.flagged_in_calls, where, "a handle was used after its close");
    check(r.closes_during_wait == 0, where, "a handle was closed while another thread waited on it");
    check(r.process_closes == 1, where, "the process handle was not closed exactly once");
    check(r.thread_closes == 1, where, "the thread handle was not closed exactly once");
    check(!r.handle_left, where, "child_process still holds a handle");
    check(r.handler_answer == 0, where, "the handler did not hand the event on");
    // The child's own code comes through, or 0 when the handler ended it
    // (a child may also end by itself between the grace period and the
    // termination: then its own code stands).
    check(r.status == child_exit_code || (r.terminated && r.status == 0), where, "the status is not the child's");
    check(!r.terminated || (r.handler_saw_child && ignores), where, "a child was terminated without cause");
    check(r.close < 0 || r.handler_wait < r.close, where, "the handler waited on the child after its close");
    check(r.close < 0 || r.terminate < r.close, where, "the handler terminated the child after its close");
}

// ------------------------------------------------------------ forced cases

// The gates of one forced run, and what the hooks saw when each thread
// reached its point: the waits under way on the child (its own included)
// and the number of calls made so far.
struct stage {
    gate handler_go{"the handler's start"};
    gate handler_done{"the handler's end"};
    gate handler_waiting{"the handler's grace wait"};
    gate main_waiting{"the main thread's infinite wait"};
    gate main_queried{"the main thread's exit-code query"};
    std::atomic<int> waits_at_handler_wait{-1}, waits_at_main_wait{-1}, waits_after_query{-1};
    std::atomic<int> main_wait_start{-1};  // calls made when the main thread's wait got under way
};

enum class moment {
    after_creation,                       // created, not yet in child_process
    before_main_wait,                     // in child_process, the main thread's wait not yet under way
    handler_waits_first_ends_first,       // its grace wait starts before the main thread's, ends within it
    handler_waits_first_main_ends_first,  // ... lasts while the main thread queries and goes to close
    main_waits_first_handler_ends_first,  // wholly within the main thread's wait
    main_waits_first_main_ends_first,     // starts in it, lasts while the main thread goes to close
    between_query_and_close,              // the main thread's wait and query done, its close to come
    after_close,                          // run_child done, the main thread's clean-up to come
};

struct forced_case {
    const char* name;
    moment when;
    bool meets_child;    // the handler finds the handle in child_process
    bool outlasts_wait;  // ... and the child runs until the handler's grace wait ends
};

const forced_case forced_cases[] = {
    {"after_creation", moment::after_creation, false, false},
    {"before_main_wait", moment::before_main_wait, true, true},
    {"handler_waits_first_ends_first", moment::handler_waits_first_ends_first, true, true},
    {"handler_waits_first_main_ends_first", moment::handler_waits_first_main_ends_first, true, false},
    {"main_waits_first_handler_ends_first", moment::main_waits_first_handler_ends_first, true, true},
    {"main_waits_first_main_ends_first", moment::main_waits_first_main_ends_first, true, false},
    {"between_query_and_close", moment::between_query_and_close, true, false},
    {"after_close", moment::after_close, false, false},
};

int calls_so_far() {
    std::lock_guard guard(fake_lock());
    return static_cast<int>(world().calls.size());
}

bool child_handle_closed() {
    std::lock_guard guard(fake_lock());
    for (const auto& [value, record] : world().handles)
        if (record.kind == fake_handle_kind::process) return record.closed;
    return false;
}

// The main thread has its exit code and heads to its close, which must wait
// for the handler: a close that does not wait gets a moment to show, so that
// it falls within the handler's wait. Only the catching of such a fault
// rests on this moment; a sound run passes however short it turns out.
void let_main_thread_head_to_its_close() {
    auto until = clock_type::now() + std::chrono::milliseconds(5);
    while (clock_type::now() < until && !child_handle_closed()) std::this_thread::yield();
}

// Runs `then` after `first`, either of them possibly empty.
std::function<void()> chain(std::function<void()> first, std::function<void()> then) {
    return [first, then] {
        if (first) first();
        if (then) then();
    };
}

// Sets the hooks that hold each thread at its point. A hook runs on the
// thread that makes the call: the main thread's creation, infinite wait and
// query, the handler's grace wait. Every wait and the query note what they
// see before they are held.
void arrange(stage& s, moment when) {
    fake_world& w = world();
    auto handler_runs_wholly = [&s] {
        s.handler_go.open();
        s.handler_done.wait();
    };
    auto handler_starts = [&s] { s.handler_go.open(); };
    auto until_handler_waits = [&s] { s.handler_waiting.wait(); };
    // The handler, once waiting, is held until the main thread has queried
    // the exit code and heads for its close.
    auto main_ends_first = [&w, &s] {
        w.on_timed_wait = [&s] {
            s.handler_waiting.open();
            s.main_queried.wait();
            let_main_thread_head_to_its_close();
        };
        w.after_exit_code_query = [&s] { s.main_queried.open(); };
    };
    switch (when) {
    case moment::after_creation:
        w.on_child_created = handler_runs_wholly;
        break;
    case moment::before_main_wait:
        w.before_child_wait = handler_runs_wholly;
        break;
    case moment::handler_waits_first_ends_first:
        w.before_child_wait = chain(handler_starts, until_handler_waits);
        w.on_timed_wait = [&s] {
            s.handler_waiting.open();
            s.main_waiting.wait();
        };
        w.on_child_wait = [&s] {
            s.main_waiting.open();
            s.handler_done.wait();
        };
        break;
    case moment::handler_waits_first_main_ends_first:
        w.before_child_wait = chain(handler_starts, until_handler_waits);
        main_ends_first();
        break;
    case moment::main_waits_first_handler_ends_first:
        w.on_child_wait = handler_runs_wholly;
        break;
    case moment::main_waits_first_main_ends_first:
        w.on_child_wait = chain(handler_starts, until_handler_waits);
        main_ends_first();
        break;
    case moment::between_query_and_close:
        w.after_exit_code_query = handler_runs_wholly;
        break;
    case moment::after_close:
        break;  // run_forced lets the handler run after run_child
    }
    w.on_child_wait = chain(
        [&s] {
            s.main_wait_start = calls_so_far();
            s.waits_at_main_wait = waits_on_child();
        },
        w.on_child_wait);
    w.on_timed_wait = chain([&s] { s.waits_at_handler_wait = waits_on_child(); }, w.on_timed_wait);
    w.after_exit_code_query = chain([&s] { s.waits_after_query = waits_on_child(); }, w.after_exit_code_query);
}

// Checks that the case's interleaving did happen, from what the hooks saw
// and the order of the calls. (A wait's call is recorded on entry, before it
// is under way: main_wait_start marks the latter.)
void check_interleaving(const forced_case& c, const stage& s, const race_result& r, const std::string& where) {
    check(r.handler_saw_child == c.meets_child, where,
          c.meets_child ? "the handler did not meet the child" : "the handler met a child it cannot have seen");
    switch (c.when) {
    case moment::after_creation:
        check(r.handler_began > r.created && r.handler_ended <= r.main_wait, where,
              "the handler did not run between the creation and the main thread's wait");
        break;
    case moment::before_main_wait:
        check(r.handler_wait < s.main_wait_start && r.terminate < s.main_wait_start && s.waits_at_main_wait == 1,
              where, "the handler was not done before the main thread's wait got under way");
        break;
    case moment::handler_waits_first_ends_first:
    case moment::handler_waits_first_main_ends_first:
        check(s.waits_at_handler_wait == 1 && s.waits_at_main_wait == 2, where,
              "the main thread's wait did not start within the handler's");
        break;
    case moment::main_waits_first_handler_ends_first:
    case moment::main_waits_first_main_ends_first:
        check(s.waits_at_main_wait == 1 && s.waits_at_handler_wait == 2, where,
              "the handler's wait did not start within the main thread's");
        break;
    case moment::between_query_and_close:
        check(r.query >= 0 && r.query < r.handler_wait && s.waits_after_query == 0, where,
              "the handler's wait did not come between the query and the close");
        break;
    case moment::after_close:
        check(r.close >= 0 && r.handler_began > r.close, where, "the handler ran before the main thread's close");
        break;
    }
    switch (c.when) {
    case moment::handler_waits_first_ends_first:
    case moment::main_waits_first_handler_ends_first:
        check(s.waits_after_query == 0 && r.terminate < r.query, where,
              "the handler's wait did not end before the main thread's");
        break;
    case moment::handler_waits_first_main_ends_first:
    case moment::main_waits_first_main_ends_first:
        // The main thread has its code and goes to close while the handler still waits.
        check(s.waits_after_query == 1, where, "the handler's wait was not under way at the main thread's query");
        break;
    default:
        break;
    }
}

race_result run_forced(const forced_case& c, bool ignores, int (*handler)(uint32_t)) {
    fresh_run(ignores);
    stage s;
    arrange(s, c.when);
    race_result result = {};
    std::thread handler_thread([&] {
        s.handler_go.wait();
        result.handler_began = calls_so_far();
        result.handler_answer = handler(os_ctrl_c_event);
        result.handler_ended = calls_so_far();
        s.handler_done.open();
    });
    result.status = run_child();
    if (c.when == moment::after_close) {
        s.handler_go.open();
        s.handler_done.wait();
    }
    run_cleanup();
    handler_thread.join();
    read_record(result);
    if (handler == console_event_handler) {
        std::string where = std::string(c.name) + (ignores ? " (child ignores the event)" : "");
        check_hand_over(result, ignores, where);
        check_interleaving(c, s, result, where);
        bool terminated = c.outlasts_wait && ignores;
        check(result.terminated == terminated, where,
              terminated ? "the handler did not end a child that ignored the event"
                         : "the handler ended a child that had ended or was not found");
        check(result.status == (terminated ? 0 : child_exit_code), where, "the status is not the expected one");
    }
    return result;
}

// ------------------------------------------------------------ random races

struct race_delays {
    int64_t handler_start;  // after the main thread starts run_child
    int64_t in_child_wait;  // the main thread lingers in its infinite wait
    int64_t in_grace_wait;  // the handler lingers in its grace-period wait
};

race_result race(const race_delays& delays, bool child_ignores_event, int (*handler)(uint32_t)) {
    fresh_run(child_ignores_event);
    world().on_child_wait = [d = delays.in_child_wait] { spin_for(d); };
    world().on_timed_wait = [d = delays.in_grace_wait] { spin_for(d); };

    race_result result = {};
    std::atomic<bool> go{false};
    std::thread handler_thread([&] {
        while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
        spin_for(delays.handler_start);
        result.handler_answer = handler(os_ctrl_c_event);
    });
    go.store(true, std::memory_order_release);
    result.status = run_child();
    run_cleanup();
    handler_thread.join();
    read_record(result);
    return result;
}

// How long one run_child takes here, so that the handler's start tends to
// fall before, inside and after it. Only a spread: nothing depends on it.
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
    gate waiting{"the detector's wait"}, closed{"the detector's close"};
    world().on_timed_wait = [&] {
        waiting.open();
        closed.wait();
    };
    std::thread waiter([&] { os_wait_for_single_object(process, 5000); });
    waiting.wait();
    os_close_handle(process);
    closed.open();
    waiter.join();
    std::lock_guard guard(fake_lock());
    return world().closed_handle_uses >= 2 && world().closes_during_wait == 1;
}

}  // namespace

int main(int argc, char** argv) {
    int iterations = argc > 1 ? std::atoi(argv[1]) : 1000;
    unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 20240301u;
    std::mt19937 random(seed);

    if (!detector_is_live()) {
        std::fprintf(stderr, "the fake world does not flag a use after close or a close during a wait\n");
        return 1;
    }

    // Every forced case, with a child that ends within the grace period and
    // one that ignores the event; a few rounds, as ThreadSanitizer sees only
    // the runs it is shown.
    constexpr int rounds = 10;
    int forced_runs = 0, control_caught = 0, control_meets = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const forced_case& c : forced_cases) {
            for (bool ignores : {false, true}) {
                run_forced(c, ignores, console_event_handler);
                ++forced_runs;
                race_result control = run_forced(c, ignores, unguarded_handler);
                std::string where = std::string("control, ") + c.name + (ignores ? " (child ignores the event)" : "");
                // Where it meets the child it closes the handle a second time;
                // where it finds none it does nothing, and nothing may be flagged.
                check(faulty(control) == c.meets_child, where,
                      c.meets_child ? "the harness did not catch the unguarded handler"
                                    : "the harness flagged a handler that found no child");
                control_meets += c.meets_child;
                control_caught += c.meets_child && faulty(control);
            }
        }
    }
    std::printf("%d forced races in %zu interleavings; control: caught in %d of the %d that meet the child\n",
                forced_runs, std::size(forced_cases) * 2, control_caught, control_meets);

    // Random races: more interleavings, none of them required.
    int64_t span = measure_run_child();
    std::uniform_int_distribution<int64_t> handler_start(0, span * 3 / 2);
    std::uniform_int_distribution<int64_t> linger(0, span);
    std::uniform_int_distribution<int> coin(0, 1);

    int saw_child = 0, terminated = 0;
    for (int i = 0; i < iterations; ++i) {
        race_delays delays = {handler_start(random), coin(random) ? linger(random) : 0,
                              coin(random) ? linger(random) : 0};
        bool ignores = coin(random) != 0;
        race_result r = race(delays, ignores, console_event_handler);
        check_hand_over(r, ignores, "random race " + std::to_string(i));
        saw_child += r.handler_saw_child;
        terminated += r.terminated;
    }
    int control_runs = iterations / 4, control_saw = 0;
    for (int i = 0; i < control_runs; ++i) {
        race_delays delays = {handler_start(random), linger(random), linger(random)};
        race_result r = race(delays, coin(random) != 0, unguarded_handler);
        check(faulty(r) == r.handler_saw_child, "random control race " + std::to_string(i),
              r.handler_saw_child ? "the harness did not catch the unguarded handler"
                                  : "the harness flagged a handler that found no child");
        control_saw += r.handler_saw_child;
    }
    std::printf("%d random races (seed %u, run_child about %lld ns): the handler met the child in %d, "
                "terminated it in %d; control: met it (and was caught) in %d of %d\n",
                iterations, seed, static_cast<long long>(span), saw_child, terminated, control_saw, control_runs);

    if (failures) {
        std::fprintf(stderr, "%d failed checks\n", failures);
        return 1;
    }
    return 0;
}

// Running launcher code on the fake world.
#include "tests/unit/fake_run.h"

#include <gtest/gtest.h>

#include "payload/payload_state.h"
#include "tests/support/decoder_calls.h"
#include "tests/support/launcher_reset.h"

// Runs launcher code on the fake world and folds its two ways to end, a normal return and a thrown
// fake_exit, into one outcome. use_archive prepares the machine for a whole run, and a listener
// resets the shared state before each test, so a test plants its changes in its own body.
fake_outcome run_on_fake_world(const std::function<int32_t()>& body) {
    fake_outcome outcome;
    try {
        outcome.status = body();
    } catch (const fake_exit& ended) {
        outcome.exited = true;
        outcome.quick = ended.quick;
        outcome.status = ended.status;
    }
    std::lock_guard guard(fake_lock());
    outcome.stdout_text = world().stdout_text;
    outcome.stderr_text = world().stderr_text;
    return outcome;
}

void use_archive(const std::vector<tovras_test::payload_file>& files) {
    set_resource(tovras_test::archive_resource(tovras_test::compress_frame(tovras_test::record_stream(files))));
    for (const char16_t* dir : {u"C:\\Users", u"C:\\Users\\user1", u"C:\\Users\\user1\\AppData",
                                u"C:\\Users\\user1\\AppData\\Local", u"C:\\Users\\user1\\AppData\\Local\\Temp",
                                u"C:\\Tools"})
        world().directories.insert(dir);
    // Counts as a file, so a run that removes all it unpacked leaves one entry.
    world().files[world().module_path] = "MZ launcher";
}

// The ids that the world hands out to the processes it creates go up by one.
static uint32_t created_child_id() { return world().next_process_id - 1; }

const fake_process& created_child() { return world().processes.at(created_child_id()); }

// The name that job_and_child_calls gives a handle, if any.
static std::string handle_name(const fake_handle_record& record) {
    if (record.kind == fake_handle_kind::job) return "job";
    if (record.process_id != created_child_id()) return "";
    if (record.kind == fake_handle_kind::process) return "process";
    if (record.kind == fake_handle_kind::thread) return "thread";
    return "";
}

std::vector<std::string> job_and_child_calls(const std::set<std::string>& more) {
    std::set<std::string> names = {"CreateJobObjectW",    "SetInformationJobObject", "CreateProcessW",
                                   "AssignProcessToJobObject", "ResumeThread",       "CloseHandle",
                                   "WaitForSingleObject", "GetExitCodeProcess",      "TerminateProcess"};
    names.insert(more.begin(), more.end());
    std::lock_guard guard(fake_lock());
    std::vector<std::pair<std::string, std::string>> renames;
    for (const auto& [value, record] : world().handles) {
        std::string name = handle_name(record);
        if (!name.empty()) renames.push_back({fake_hex(value), name});
    }
    std::vector<std::string> found;
    for (std::string call : world().calls) {
        std::string called = call.substr(0, call.find('('));
        if (!names.count(called)) continue;
        // Whole arguments only, a handle followed by ',' or ')'; a creation
        // is given no handle, and its flags would pass for one.
        for (const auto& [hex, name] : called == "CreateProcessW" ? decltype(renames){} : renames)
            for (const char* end : {",", ")"})
                for (size_t at = call.find(hex + end); at != std::string::npos; at = call.find(hex + end))
                    call.replace(at, hex.size(), name);
        const bool on_other_handle = call.find("(0x") != std::string::npos;
        if ((called == "CloseHandle" || called == "WaitForSingleObject") && on_other_handle) continue;
        found.push_back(call);
    }
    return found;
}

std::vector<std::string> child_in_job_calls(const std::string& create) {
    return {
        "CreateJobObjectW(FALSE)",
        // A job that ends the child with the launcher and lets what it starts break away.
        "SetInformationJobObject(job, 0x2800)",
        create,
        // In the job before it runs a line.
        "AssignProcessToJobObject(job, process)",
        "ResumeThread(thread)",
        "CloseHandle(thread)",
        "WaitForSingleObject(process, 4294967295)",
        "GetExitCodeProcess(process)",
        // Ended: what it left running is no longer ended with the launcher.
        "SetInformationJobObject(job, 0x800)",
        "CloseHandle(process)",
    };
}

std::vector<std::string> directory_calls() {
    std::vector<std::string> paths;
    for (const std::string& call : calls_named("CreateDirectoryW"))
        paths.push_back(call.substr(17, call.size() - 18));
    return paths;
}

std::vector<std::u16string> recorded_directories() {
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < payload_state.created_dirs_count; ++i) out.push_back(payload_state.created_dirs[i]);
    return out;
}

namespace {

// Each test starts from the default world, a zero state and no decoder calls.
class fresh_world : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        tovras_test::reset_launcher_state();
        reset_world();
        tovras_test::reset_decoder_calls();
    }
};

// Initialised before main, so linking this file is enough. The listener list takes ownership of
// the object.
const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new fresh_world);
    return true;
}();

}  // namespace

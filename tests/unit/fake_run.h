// Running launcher code on the fake world: every test starts from a fresh
// world and a zero launcher state; a run that ends the process comes back
// as an outcome with its status and what it wrote.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/fake/fake_world.h"
#include "tests/support/archive_builder.h"
#include "tests/support/label_name.h"
#include "tests/support/launcher_reset.h"

struct fake_outcome {
    bool exited = false;  // ended through crt_exit or crt_quick_exit
    bool quick = false;   // crt_quick_exit: the Abort
    int32_t status = 0;   // the exit status, or what the function returned
    std::string stdout_text;
    std::string stderr_text;
};

fake_outcome run_on_fake_world(const std::function<int32_t()>& body);

// The archive of `files` in the own image, on a machine whose profile and
// temporary folders exist and where the launcher's image lies.
void use_archive(const std::vector<tovras_test::payload_file>& files);

// The process that the launcher created last.
const fake_process& created_child();

// The calls that start the application's process, put it in its job, wait
// for it and let the job go, and those of the names in `more`, in order;
// the handles of the job and of the last child's process and thread are
// written "job", "process" and "thread", and the closes of and waits on
// other handles are left out.
std::vector<std::string> job_and_child_calls(const std::set<std::string>& more = {});
// What job_and_child_calls gives for a child that the launcher created as
// `create` says, put in its job, let run, waited for and let go.
std::vector<std::string> child_in_job_calls(const std::string& create);

// The paths of the plain directory creations so far, in order.
std::vector<std::string> directory_calls();
// The table of directories known to exist (payload_state.created_dirs).
std::vector<std::u16string> recorded_directories();

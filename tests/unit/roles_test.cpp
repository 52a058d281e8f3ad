// Instance roles: which process is the nested instance, and what the role
// decision leaves in the hand-off variables.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "launcher/control_state.h"
#include "launcher/roles.h"
#include "state/launcher_state.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

const std::u16string own_executable = u"C:\\Tools\\app.exe";
const std::u16string inherited_start = u"133537590000000000";

std::optional<std::u16string> variable(const char16_t* name) {
    std::lock_guard guard(fake_lock());
    auto found = world().environment.find(name);
    if (found == world().environment.end()) return std::nullopt;
    return found->second;
}

// The own executable and a few processes that may claim to be its parent.
void set_up_processes() {
    fake_world& w = world();
    w.module_path = own_executable;
    w.process_id = 4120;
    for (const char16_t* directory : {u"C:\\Tools", u"C:\\Other", u"C:\\Links"}) w.directories.insert(directory);
    for (const char16_t* file : {u"C:\\Tools\\app.exe", u"C:\\Other\\app.exe", u"C:\\Links\\app.exe",
                                 u"C:\\Other\\case.exe"})
        w.files[file] = "MZ";
    w.processes[700] = {own_executable};
    w.processes[4294967295u] = {own_executable};
    w.processes[702] = {own_executable, false};  // not accessible with the launcher's rights
    w.processes[703] = {u"C:\\Other\\app.exe"};
    // Its final path differs from the own one in letter case only.
    w.processes[704] = {u"C:\\Other\\case.exe"};
    w.final_paths[u"C:\\Other\\case.exe"] = u"\\\\?\\C:\\Tools\\APP.EXE";
    // A link to the own executable: the final paths are the same.
    w.processes[705] = {u"C:\\Links\\app.exe"};
    w.final_paths[u"C:\\Links\\app.exe"] = u"\\\\?\\C:\\Tools\\app.exe";
    // Its executable cannot be opened for canonicalisation.
    w.processes[706] = {u"C:\\Gone\\app.exe"};
    w.environment[u"TOVRAS_ONEFILE_START"] = inherited_start;
}

enum class role { first, nested, aborted };

struct role_case {
    const char* label;
    std::optional<std::u16string> parent;  // TOVRAS_ONEFILE_PARENT as inherited
    uint32_t creator;                      // the process that created this one, as the process records it
    const char* failing_call;              // a call that fails once, or none
    uint32_t opened;                       // the process id OpenProcess is asked for; 0: not asked
    role outcome;
    bool may_nest = true;                  // false for an image whose first entry is a program
};

void PrintTo(const role_case& c, std::ostream* os) { *os << c.label; }

class role_decision : public ::testing::TestWithParam<role_case> {};

TEST_P(role_decision, trusts_only_its_creator_running_the_same_executable) {
    const role_case& c = GetParam();
    set_up_processes();
    world().parent_process_id = c.creator;
    if (c.parent) world().environment[u"TOVRAS_ONEFILE_PARENT"] = *c.parent;
    if (c.failing_call) fail_call(c.failing_call, 1, os_error_access_denied);

    const bool may_nest = c.may_nest;
    fake_outcome outcome = run_on_fake_world([may_nest] {
        decide_role(may_nest);
        return 0;
    });

    std::vector<std::string> expected_open;
    if (c.opened) expected_open.push_back("OpenProcess(0x1000, FALSE, " + std::to_string(c.opened) + ")");
    EXPECT_EQ(calls_named("OpenProcess"), expected_open);

    switch (c.outcome) {
    case role::nested:
        EXPECT_FALSE(outcome.exited);
        EXPECT_TRUE(launcher_state.nested_instance);
        EXPECT_EQ(variable(u"TOVRAS_ONEFILE_PARENT"), c.parent);
        EXPECT_EQ(variable(u"TOVRAS_ONEFILE_START"), inherited_start);
        EXPECT_TRUE(calls_named("SetEnvironmentVariableW").empty());
        break;
    case role::first: {
        EXPECT_FALSE(outcome.exited);
        EXPECT_FALSE(launcher_state.nested_instance);
        EXPECT_EQ(variable(u"TOVRAS_ONEFILE_PARENT"), u"4120");
        // Only a value that was there and rejected takes the start time with it.
        bool rejected = c.parent && !c.parent->empty();
        std::vector<std::string> expected_sets = {"SetEnvironmentVariableW(TOVRAS_ONEFILE_PARENT, 4120)"};
        if (rejected) {
            expected_sets.insert(expected_sets.begin(), {"SetEnvironmentVariableW(TOVRAS_ONEFILE_PARENT, (none))",
                                                         "SetEnvironmentVariableW(TOVRAS_ONEFILE_START, (none))"});
            EXPECT_EQ(variable(u"TOVRAS_ONEFILE_START"), std::nullopt);
        } else {
            EXPECT_EQ(variable(u"TOVRAS_ONEFILE_START"), inherited_start);
        }
        EXPECT_EQ(calls_named("SetEnvironmentVariableW"), expected_sets);
        break;
    }
    case role::aborted:
        EXPECT_TRUE(outcome.exited);
        EXPECT_TRUE(outcome.quick);
        EXPECT_EQ(outcome.status, 3);
        EXPECT_EQ(variable(u"TOVRAS_ONEFILE_PARENT"), c.parent);
        EXPECT_EQ(variable(u"TOVRAS_ONEFILE_START"), inherited_start);
        return;  // the process ends there, its handle with it
    }
    // The creator's process handle is closed whatever the answer; the own
    // canonical path is computed once a process has been opened.
    bool opened = false;
    for (const auto& [value, record] : world().handles) {
        if (record.kind != fake_handle_kind::process) continue;
        opened = true;
        EXPECT_TRUE(record.closed) << fake_hex(value);
    }
    if (opened) {
        EXPECT_EQ(std::u16string(control_state.self_canonical_path), own_executable);
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, role_decision,
    ::testing::Values(
        role_case{"absent", std::nullopt, 700, nullptr, 0, role::first},
        role_case{"empty", u"", 700, nullptr, 0, role::first},
        role_case{"same_executable", u"700", 700, nullptr, 700, role::nested},
        role_case{"leading_white_space", u" \t700", 700, nullptr, 700, role::nested},
        role_case{"plus_sign", u"+700", 700, nullptr, 700, role::nested},
        role_case{"minus_sign_wraps_modulo_2_32", u"-4294966596", 700, nullptr, 700, role::nested},
        role_case{"largest_32_bit_number", u"4294967295", 4294967295u, nullptr, 4294967295u, role::nested},
        role_case{"above_32_bits", u"4294967296", 700, nullptr, 0, role::first},
        role_case{"letters", u"abc", 700, nullptr, 0, role::first},
        role_case{"sign_without_digits", u"+", 700, nullptr, 0, role::first},
        role_case{"letter_after_the_digits", u"700x", 700, nullptr, 0, role::first},
        role_case{"blank_after_the_digits", u"700 ", 700, nullptr, 0, role::first},
        // A stale variable, or a copy that the application started: the named
        // process is alive and runs the same executable, but did not create this one.
        role_case{"named_process_is_not_the_creator", u"700", 4100, nullptr, 0, role::first},
        role_case{"creator_has_ended", u"701", 701, nullptr, 701, role::first},
        // The creator that the variable names, but that cannot be inspected.
        role_case{"creator_not_accessible", u"702", 702, nullptr, 702, role::nested},
        role_case{"creator_cannot_be_opened", u"700", 700, "OpenProcess", 700, role::nested},
        role_case{"creator_image_name_not_obtainable", u"700", 700, "QueryFullProcessImageNameW", 700, role::nested},
        role_case{"different_executable", u"703", 703, nullptr, 703, role::first},
        role_case{"differs_in_letter_case_only", u"704", 704, nullptr, 704, role::first},
        role_case{"link_to_the_same_file", u"705", 705, nullptr, 705, role::nested},
        role_case{"parent_executable_cannot_be_opened", u"706", 706, nullptr, 706, role::aborted},
        // Without the creator's id the named process stands in for the creator.
        role_case{"no_creator_id_same_executable", u"700", 0, "NtQueryInformationProcess", 700, role::nested},
        role_case{"no_creator_id_different_executable", u"703", 0, "NtQueryInformationProcess", 703, role::first},
        role_case{"no_creator_id_process_has_ended", u"701", 0, "NtQueryInformationProcess", 701, role::first},
        // A program runs in a process of its own: what would make a library's
        // nested instance is a stale hand-off for it, not even inspected.
        role_case{"a_program_image_takes_its_creator_for_none", u"700", 700, nullptr, 0, role::first, false}),
    label_name());

TEST(role_decision, compares_both_paths_with_their_directories_in_short_form) {
    fake_world& w = world();
    w.module_path = u"C:\\Program Files\\Tool\\app.exe";
    w.directories.insert(u"C:\\Program Files\\Tool");
    w.files[u"C:\\Program Files\\Tool\\app.exe"] = "MZ";
    w.short_paths[u"C:\\Program Files\\Tool"] = u"C:\\PROGRA~1\\Tool";
    // The parent reports the short spelling; the final path gives it back long.
    w.directories.insert(u"C:\\PROGRA~1\\Tool");
    w.files[u"C:\\PROGRA~1\\Tool\\app.exe"] = "MZ";
    w.processes[700] = {u"C:\\PROGRA~1\\Tool\\app.exe"};
    w.parent_process_id = 700;
    w.final_paths[u"C:\\PROGRA~1\\Tool\\app.exe"] = u"\\\\?\\C:\\Program Files\\Tool\\app.exe";
    w.environment[u"TOVRAS_ONEFILE_PARENT"] = u"700";

    fake_outcome outcome = run_on_fake_world([] {
        decide_role(true);
        return 0;
    });
    EXPECT_FALSE(outcome.exited);
    EXPECT_TRUE(launcher_state.nested_instance);
    EXPECT_EQ(std::u16string(control_state.self_canonical_path), u"C:\\PROGRA~1\\Tool\\app.exe");
}

}  // namespace

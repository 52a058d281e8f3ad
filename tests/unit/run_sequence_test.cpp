// The run sequence on the fake world: the order of its steps, the two roles
// parting at the first entry, and how a run ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "launcher/run_sequence.h"
#include "payload/payload_state.h"
#include "state/launcher_state.h"
#include "tests/support/archive_builder.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

const std::u16string target = u"C:\\Users\\user1\\AppData\\Local\\Temp\\onefile_4120_133537590000000000";

long position_of(const std::string& prefix) {
    const auto& calls = world().calls;
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
    return -1;
}

int32_t nested_run_code_status;
int32_t nested_run_code(int32_t argc, char16_t** argv) {
    nested_run_code_status = argc;
    (void)argv;
    return 0x7A000005;
}

TEST(run_sequence, a_first_instance_unpacks_starts_the_child_and_ends_with_its_status) {
    use_archive({{u"main.dll", "MZ main"}, {u"lib\\data.txt", "data"}});
    world().child_template.exit_code = 0x80000003u;
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    EXPECT_FALSE(outcome.exited) << outcome.stdout_text << outcome.stderr_text;
    EXPECT_EQ(static_cast<uint32_t>(outcome.status), 0x80000003u);
    // The first entry's file is exactly main_entry_path.
    EXPECT_EQ(std::u16string(payload_state.main_entry_path), target + u"\\main.dll");
    // Unpacked, then the directory removed after the child.
    ASSERT_EQ(world().created_command_lines.size(), 1u);
    const std::string removal = "CreateFileW(\\\\?\\" + utf8(target) + ", entry)";
    EXPECT_GE(position_of(removal), 0);
    EXPECT_FALSE(world().directories.count(target));
    EXPECT_LT(position_of("CreateFileW(" + utf8(target) + "\\lib\\data.txt"), position_of("CreateProcessW("));
    EXPECT_LT(position_of("CreateProcessW("), position_of(removal));
    EXPECT_EQ(world().files.size(), 1u);  // the launcher's own image alone
    EXPECT_EQ(world().directories.count(target), 0u);
    // The window and the decoder were released before the launch.
    EXPECT_EQ(payload_state.decoder, nullptr);
    EXPECT_EQ(payload_state.output_window.dst, nullptr);
}

TEST(run_sequence, the_steps_come_in_their_order) {
    use_archive({{u"main.dll", "MZ"}});
    run_on_fake_world([] { return run_launcher(); });
    std::vector<long> order = {
        position_of("FindResourceA(27, 10)"),                               // the archive located
        position_of("FindResourceA(28, 10)"),                               // the seal read
        position_of("GetEnvironmentVariableW(TOVRAS_ONEFILE_PARENT"),  // role decision
        position_of("SetEnvironmentVariableW(TOVRAS_ONEFILE_PARENT, 4120)"),  // the claim
        position_of("GetTempPathW("),                                       // the target template
        position_of("SetConsoleCtrlHandler(handler, TRUE)"),                // the handler registered
        position_of("malloc(131072)"),                                      // the window, after the signature
        position_of("CreateDirectoryW("),                                   // extraction
        position_of("CreateProcessW("),                                     // the child
    };
    for (size_t i = 0; i < order.size(); ++i) ASSERT_GE(order[i], 0) << i;
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST(run_sequence, an_archive_without_entries_still_starts_the_child_and_writes_no_file) {
    use_archive({});
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    EXPECT_FALSE(outcome.exited);
    for (const std::string& call : calls_named("CreateFileW"))  // the removal's open of the directory alone
        EXPECT_EQ(call, "CreateFileW(\\\\?\\" + utf8(target) + ", entry)");
    EXPECT_EQ(world().created_command_lines.size(), 1u);
    // The directory is made before the entries are read, and removed after the child.
    EXPECT_EQ(world().directory_security.count(target), 1u);
    EXPECT_EQ(world().directories.count(target), 0u);
    // Only the environment values fetched and the known directories stay: the window is freed.
    EXPECT_EQ(world().heap_blocks, 2 + payload_state.created_dirs_count);
}

TEST(run_sequence, a_template_that_cannot_be_expanded_fails_before_the_handler_is_registered) {
    use_archive({{u"main.dll", "MZ"}});
    world().environment[u"TOVRAS_ONEFILE_START"] = u"";  // unset: the time is taken and stored
    world().temp_path = std::u16string(4090, u'x') + u"\\";
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    EXPECT_TRUE(outcome.exited);
    EXPECT_TRUE(outcome.quick);
    EXPECT_EQ(outcome.stderr_text, "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}_{TIME}'.\n");
    EXPECT_GE(position_of("FindResourceA("), 0);  // the archive is located before the failure is acted on
    EXPECT_EQ(position_of("SetConsoleCtrlHandler("), -1);
}

// Without a temporary directory the run ends with the Expansion failure
// before anything exists: never a directory wherever the current one leads.
struct no_temp_case {
    const char* label;
    std::function<void()> setup;
};

void PrintTo(const no_temp_case& c, std::ostream* os) { *os << c.label; }

class without_a_temporary_directory : public ::testing::TestWithParam<no_temp_case> {};

TEST_P(without_a_temporary_directory, the_run_ends_with_the_expansion_failure_and_creates_nothing) {
    use_archive({{u"main.dll", "MZ"}});
    GetParam().setup();
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    EXPECT_TRUE(outcome.exited);
    EXPECT_TRUE(outcome.quick);
    EXPECT_EQ(outcome.stderr_text, "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}_{TIME}'.\n");
    EXPECT_EQ(position_of("SetConsoleCtrlHandler("), -1);
    EXPECT_TRUE(calls_named("CreateDirectoryW").empty());
    EXPECT_TRUE(calls_named("CreateFileW").empty());
}

INSTANTIATE_TEST_SUITE_P(
    cases, without_a_temporary_directory,
    ::testing::Values(no_temp_case{"call_fails", [] { fail_call("GetTempPathW", 1, 203); }},
                      no_temp_case{"too_long", [] { world().temp_path = u"C:\\" + std::u16string(5000, u't') + u"\\"; }},
                      no_temp_case{"relative", [] { world().temp_path = u"Temp\\"; }},
                      no_temp_case{"empty", [] { world().temp_path = u""; }}),
    label_name());

// A nested instance: its creator is a live process of the same executable.
void make_nested() {
    world().environment[u"TOVRAS_ONEFILE_PARENT"] = u"4000";
    world().environment[u"TOVRAS_ONEFILE_START"] = u"133537590000000000";
    world().processes[4000] = fake_process{world().module_path};
    world().parent_process_id = 4000;
}

TEST(run_sequence, a_nested_instance_reads_only_the_first_name_and_runs_the_library_from_it) {
    use_archive({{u"main.dll", "MZ main"}, {u"data.txt", "data"}});
    make_nested();
    set_arguments({u"C:\\Tools\\app.exe", u"x"});
    std::u16string library = u"C:\\Users\\user1\\AppData\\Local\\Temp\\onefile_4000_133537590000000000\\main.dll";
    world().libraries[library].exports["run_code"] = reinterpret_cast<os_proc>(&nested_run_code);
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(static_cast<uint32_t>(outcome.status), 0x7A000005u);
    EXPECT_EQ(nested_run_code_status, 2);
    EXPECT_TRUE(calls_named("CreateDirectoryW").empty());
    EXPECT_EQ(calls_named("CreateFileW").size(), 2u);  // only the two canonical-path queries
    EXPECT_TRUE(calls_named("CreateProcessW").empty());
    EXPECT_EQ(world().environment[u"TOVRAS_ONEFILE_PARENT"], u"4000");
}

TEST(run_sequence, a_nested_instance_without_entries_starts_no_child_of_its_own) {
    use_archive({});
    make_nested();
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.stderr_text, "Error, load DLL. ([Error 2] The system cannot find the file specified.)\n");
    EXPECT_TRUE(calls_named("CreateProcessW").empty());
}

// The windowed template's first instance, whose session window loads user32
// once the child runs, loads what user32 would bring that must not meet a
// console handler before it registers its own; no other instance does.
struct session_preparation_case {
    const char* label;
    launcher_kind kind;
    bool nested;
    bool prepares;
};

void PrintTo(const session_preparation_case& c, std::ostream* os) { *os << c.label; }

class session_preparation : public ::testing::TestWithParam<session_preparation_case> {};

TEST_P(session_preparation, comes_before_the_handler_in_the_windowed_first_instance_only) {
    const session_preparation_case& c = GetParam();
    use_archive({{u"main.dll", "MZ main"}});
    if (c.nested) {
        make_nested();
        std::u16string library =
            u"C:\\Users\\user1\\AppData\\Local\\Temp\\onefile_4000_133537590000000000\\main.dll";
        world().libraries[library].exports["run_code"] = reinterpret_cast<os_proc>(&nested_run_code);
    }
    const launcher_kind kind = c.kind;
    run_on_fake_world([kind] { return run_launcher(kind); });
    ASSERT_GE(position_of("SetConsoleCtrlHandler(handler, TRUE)"), 0);
    if (c.prepares) {
        ASSERT_EQ(calls_named("PrepareSessionWatch").size(), 1u);
        EXPECT_LT(position_of("PrepareSessionWatch("), position_of("SetConsoleCtrlHandler(handler, TRUE)"));
    } else {
        EXPECT_TRUE(calls_named("PrepareSessionWatch").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    instances, session_preparation,
    ::testing::Values(session_preparation_case{"windowed_first", launcher_kind::windowed, false, true},
                      session_preparation_case{"console_first", launcher_kind::console, false, false},
                      session_preparation_case{"windowed_nested", launcher_kind::windowed, true, false}));

TEST(run_sequence, a_failure_after_the_arming_removes_what_was_written) {
    use_archive({{u"main.dll", "MZ main"}, {u"a\\b.txt", "b"}, {u"c.txt", "c"}});
    fail_call("CreateFileW", 3, 5);  // c.txt
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.stderr_text, "Error, failed to open '" + utf8(target) + "\\c.txt' for writing.\n");
    EXPECT_EQ(world().files.size(), 1u);  // the launcher's own image alone
    EXPECT_EQ(world().directories.count(target), 0u);
    EXPECT_EQ(world().directories.count(target + u"\\a"), 0u);
    EXPECT_TRUE(world().directories.count(u"C:\\Users\\user1\\AppData\\Local\\Temp"));
}

}  // namespace

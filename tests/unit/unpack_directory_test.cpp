// The unpack directory of a first instance, on the fake world: made afresh
// with a descriptor private to the token's user, never borrowed from
// whatever stands at its name; and a hand-off that can always tell the
// child, so that no start unpacks twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "launcher/run_sequence.h"
#include "platform/security.h"
#include "state/launcher_state.h"
#include "tests/support/archive_builder.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

const std::u16string temp = u"C:\\Users\\user1\\AppData\\Local\\Temp";
const std::u16string start_time = u"133537590000000000";  // the fake's system time
const std::u16string target = temp + u"\\onefile_4120_" + start_time;
const std::u16string user = u"S-1-5-21-1004336348-1177238915-682003330-1001";

std::u16string target_at(const std::u16string& time) { return temp + u"\\onefile_4120_" + time; }

void use_archive() { ::use_archive({{u"main.dll", "MZ main"}, {u"lib\\x.dat", "x"}}); }

// What is below `dir` when the child starts: the clean-up removes it all later.
std::vector<std::u16string> files_at_launch;
void note_files_at_launch(const std::u16string& dir) {
    files_at_launch.clear();
    world().on_child_wait = [dir] {
        std::lock_guard guard(fake_lock());
        for (const auto& [path, content] : world().files)
            if (path.rfind(dir + u"\\", 0) == 0) files_at_launch.push_back(path.substr(dir.size() + 1));
    };
}

TEST(unpack_directory, is_made_with_a_protected_dacl_for_the_token_user_alone) {
    use_archive();
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    ASSERT_FALSE(outcome.exited) << outcome.stdout_text << outcome.stderr_text;
    ASSERT_EQ(world().directory_security.count(target), 1u);
    const fake_directory_security& given = world().directory_security[target];
    EXPECT_EQ(given.owner, utf8(user));  // explicit: not an elevated token's Administrators group
    EXPECT_TRUE(given.dacl_protected);    // nothing inherited from the temporary directory
    EXPECT_EQ(given.entries, (std::vector<fake_access_entry>{{utf8(user), 0x1F01FF, 0x3}}));
    // Only the unpack directory gets a descriptor; what lies below inherits it.
    EXPECT_EQ(world().directory_security.size(), 1u);
    for (const std::string& call : calls_named("CreateDirectoryW")) {
        bool leaf = call.rfind("CreateDirectoryW(" + utf8(target) + ", ", 0) == 0;
        EXPECT_EQ(call.find("owner") != std::string::npos, leaf) << call;
    }
}

TEST(unpack_directory, gives_the_token_app_container_full_control_too) {
    use_archive();
    world().token_app_container = "S-1-15-2-1-2-3-4-5-6-7";
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    ASSERT_FALSE(outcome.exited) << outcome.stderr_text;
    EXPECT_EQ(world().directory_security[target].entries,
              (std::vector<fake_access_entry>{{utf8(user), 0x1F01FF, 0x3}, {"S-1-15-2-1-2-3-4-5-6-7", 0x1F01FF, 0x3}}));
}

// An elevated token, or one above medium, labels the directory at its level in the creating
// descriptor, no-write-up and inherited below (an elevated one whose level reads 0 at high, the
// level elevation gives, as the cache and the reaper take it); a token at medium gives none.
struct label_case {
    const char* label;
    bool elevated;
    uint32_t integrity;
    uint32_t expected;
};

void PrintTo(const label_case& c, std::ostream* os) { *os << c.label; }

class unpack_directory_label : public ::testing::TestWithParam<label_case> {};

TEST_P(unpack_directory_label, is_set_in_the_creating_descriptor_when_the_token_is_above_medium) {
    const label_case& c = GetParam();
    world().token_elevated = c.elevated;
    world().token_integrity = c.integrity;
    use_archive();
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    ASSERT_FALSE(outcome.exited) << outcome.stdout_text << outcome.stderr_text;
    ASSERT_EQ(world().directory_security.count(target), 1u);
    EXPECT_EQ(world().directory_security[target].label_level, c.expected);
    std::string label = ", label " + fake_hex(c.expected) + " no-write-up 0x3";
    bool labelled = false;
    for (const std::string& call : calls_named("CreateDirectoryW"))
        if (call.rfind("CreateDirectoryW(" + utf8(target) + ", ", 0) == 0) labelled = call.ends_with(label + ")");
    EXPECT_EQ(labelled, c.expected != 0);
}

INSTANTIATE_TEST_SUITE_P(cases, unpack_directory_label,
                         ::testing::Values(label_case{"medium", false, 0x2000, 0},
                                           label_case{"elevated", true, 0x3000, 0x3000},
                                           label_case{"high_not_elevated", false, 0x3000, 0x3000},
                                           label_case{"system", false, 0x4000, 0x4000},
                                           label_case{"elevated_at_medium", true, 0x2000, 0x2000},
                                           label_case{"elevated_at_level_0", true, 0, 0x3000},
                                           label_case{"low", false, 0x1000, 0}),
                         label_name());

TEST(unpack_directory, its_missing_parents_are_made_plainly_first) {
    use_archive();
    world().temp_path = temp + u"\\a\\b\\";
    const std::u16string deep = temp + u"\\a\\b\\onefile_4120_" + start_time;
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    ASSERT_FALSE(outcome.exited) << outcome.stderr_text;
    std::vector<std::string> made = calls_named("CreateDirectoryW");
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made[0], "CreateDirectoryW(" + utf8(temp) + "\\a\\b)");  // fails: no parent yet
    EXPECT_EQ(std::count(made.begin(), made.end(), "CreateDirectoryW(" + utf8(temp) + "\\a)"), 1);
    EXPECT_EQ(world().directory_security.count(deep), 1u);
    EXPECT_EQ(world().directory_security.size(), 1u);
}

// A directory planted at the name, with a library in it, as an attacker who
// knows the start time (an inherited TOVRAS_ONEFILE_START) would leave it.
TEST(unpack_directory, a_name_already_taken_gets_a_new_start_time_and_the_planted_files_stay_unused) {
    use_archive();
    world().environment[u"TOVRAS_ONEFILE_START"] = start_time;
    world().directories.insert(target);
    world().files[target + u"\\version.dll"] = "planted";
    const std::u16string next = target_at(u"133537590000000001");
    note_files_at_launch(next);

    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });

    ASSERT_FALSE(outcome.exited) << outcome.stderr_text;
    // The clock has not moved on: one more than the time just used.
    EXPECT_EQ(world().environment[u"TOVRAS_ONEFILE_START"], u"133537590000000001");
    EXPECT_EQ(std::u16string(launcher_state.target_dir), next);
    EXPECT_EQ(files_at_launch, (std::vector<std::u16string>{u"lib\\x.dat", u"main.dll"}));
    // The planted directory is left as it was: nothing written to it, nothing removed.
    EXPECT_EQ(world().files[target + u"\\version.dll"], "planted");
    EXPECT_EQ(world().files.count(target + u"\\main.dll"), 0u);
    EXPECT_EQ(world().directories.count(target), 1u);
    EXPECT_EQ(world().directories.count(next), 0u);  // this run's own, removed at its end
    EXPECT_EQ(world().directory_security.count(target), 0u);
}

TEST(unpack_directory, a_start_time_that_is_no_number_gives_way_to_the_system_time) {
    use_archive();
    world().environment[u"TOVRAS_ONEFILE_START"] = u"not-a-time";
    world().directories.insert(target_at(u"not-a-time"));
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    ASSERT_FALSE(outcome.exited) << outcome.stderr_text;
    EXPECT_EQ(world().environment[u"TOVRAS_ONEFILE_START"], start_time);
    EXPECT_EQ(world().directory_security.count(target), 1u);
}

TEST(unpack_directory, after_five_names_taken_the_run_fails_and_extracts_nothing) {
    use_archive();
    world().environment[u"TOVRAS_ONEFILE_START"] = start_time;
    for (const char16_t* time : {u"133537590000000000", u"133537590000000001", u"133537590000000002",
                                 u"133537590000000003", u"133537590000000004"})
        world().directories.insert(target_at(time));

    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });

    EXPECT_TRUE(outcome.exited);
    EXPECT_FALSE(outcome.quick);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.stderr_text,
              "Error, couldn't create unpack directory. ([Error 183] Cannot create a file when that file already "
              "exists.)\n");
    EXPECT_EQ(outcome.stdout_text, "");
    EXPECT_TRUE(calls_named("CreateFileW").empty());
    EXPECT_TRUE(calls_named("CreateProcessW").empty());
    EXPECT_TRUE(world().directory_security.empty());
    EXPECT_EQ(world().directories.count(target_at(u"133537590000000005")), 0u);
}

struct refusal_case {
    const char* label;
    const char* call;  // fails once with ERROR_ACCESS_DENIED
    int nth;
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.label; }

class unpack_directory_refusal : public ::testing::TestWithParam<refusal_case> {};

// No retry for anything but a name already taken, and no directory without
// its descriptor.
TEST_P(unpack_directory_refusal, is_the_failure_at_once) {
    use_archive();
    // The parents' creation comes first: Temp is the first CreateDirectoryW, the leaf the second.
    fail_call(GetParam().call, GetParam().nth, os_error_access_denied);
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.stderr_text, "Error, couldn't create unpack directory. ([Error 5] Access denied.)\n");
    EXPECT_EQ(world().directories.count(target), 0u);
    EXPECT_TRUE(calls_named("CreateFileW").empty());
    EXPECT_EQ(world().environment[u"TOVRAS_ONEFILE_START"], start_time);  // no second name tried
}

INSTANTIATE_TEST_SUITE_P(cases, unpack_directory_refusal,
                         ::testing::Values(refusal_case{"token_user", "GetTokenInformation", 1},
                                           refusal_case{"token_app_container", "GetTokenInformation", 2},
                                           refusal_case{"token_integrity", "GetTokenInformation", 3},
                                           refusal_case{"leaf_not_creatable", "CreateDirectoryW", 2}),
                         label_name());

// ------------------------------------------------- one unpack, one child

int run_code_calls;
int32_t counting_run_code(int32_t, char16_t**) {
    ++run_code_calls;
    return 0;
}

// What a started child inherits from the moment of its creation.
struct child_start {
    bool started = false;
    uint32_t process_id = 0;
    std::map<std::u16string, std::u16string, fake_name_less> environment;
    std::set<std::u16string, fake_name_less> directories;
    std::map<std::u16string, std::string, fake_name_less> files;
};

struct chain_totals {
    int generations = 0;
    size_t unpacks = 0;
    size_t children = 0;
};

// Runs the first instance, then its child, then that one's child, ... while
// each run starts one, at most `limit` runs. Every generation's creator is
// the one before it, and `fail` makes its inspection fail from then on.
chain_totals run_generations(int limit, const char* fail) {
    chain_totals totals;
    run_code_calls = 0;
    child_start next;
    uint32_t creator = 0;
    for (int generation = 0; generation < limit; ++generation) {
        reset_launcher_state();
        reset_world();
        use_archive();
        if (generation > 0) {
            world().environment = next.environment;
            world().directories = next.directories;
            world().files = next.files;
            world().process_id = next.process_id;
            world().parent_process_id = creator;
            world().processes[creator] = fake_process{world().module_path};
            fail_call(fail, 1, os_error_access_denied, true);
        }
        for (const std::u16string& dir : world().directories)
            world().libraries[dir + u"\\main.dll"].exports["run_code"] = reinterpret_cast<os_proc>(&counting_run_code);
        uint32_t own_id = world().process_id;
        next = child_start{};
        world().on_child_wait = [&next] {
            std::lock_guard guard(fake_lock());
            next.started = true;
            next.process_id = world().next_process_id - 1;
            next.environment = world().environment;
            next.directories = world().directories;
            next.files = world().files;
        };
        run_on_fake_world([] { return run_launcher(); });
        ++totals.generations;
        totals.unpacks += world().directory_security.size();
        totals.children += world().created_command_lines.size();
        if (!next.started) break;
        creator = own_id;
    }
    return totals;
}

class uninspectable_creator : public ::testing::TestWithParam<refusal_case> {};

TEST_P(uninspectable_creator, still_makes_the_child_nested_and_the_chain_ends_there) {
    chain_totals totals = run_generations(1000, GetParam().call);
    EXPECT_EQ(totals.unpacks, 1u);
    EXPECT_EQ(totals.children, 1u);
    EXPECT_EQ(run_code_calls, 1);
    EXPECT_EQ(totals.generations, 2);
}

INSTANTIATE_TEST_SUITE_P(cases, uninspectable_creator,
                         ::testing::Values(refusal_case{"open_process_fails", "OpenProcess", 1},
                                           refusal_case{"image_name_fails", "QueryFullProcessImageNameW", 1}),
                         label_name());

}  // namespace

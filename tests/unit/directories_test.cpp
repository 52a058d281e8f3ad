// Directory creation on the fake world: the parents of a path made deepest
// first and only as far up as attempts fail, and the table of directories
// known to exist, which spares the system a call for each one met again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "payload/directories.h"
#include "payload/payload_state.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

const std::u16string target = u"C:\\t";
const std::u16string home = u"C:\\Users\\user1";  // the fake's profile folder

struct chain_case {
    const char* label;
    std::vector<std::u16string> existing;
    std::u16string path;
    uint32_t error;     // CreateDirectoryW fails with it: the first call, or every call
    bool every_call;
    std::vector<std::string> calls;
    bool result;
    std::vector<std::u16string> recorded;
};

std::ostream& operator<<(std::ostream& out, const chain_case& c) { return out << c.label; }

class parent_chain : public ::testing::TestWithParam<chain_case> {};

TEST_P(parent_chain, climbs_only_as_far_as_attempts_fail) {
    const chain_case& c = GetParam();
    for (const std::u16string& directory : c.existing) world().directories.insert(directory);
    if (c.error) fail_call("CreateDirectoryW", 1, c.error, c.every_call);
    bool result = false;
    fake_outcome outcome = run_on_fake_world([&] {
        result = ensure_parent_directories(c.path.c_str());
        return 0;
    });
    ASSERT_FALSE(outcome.exited) << c.label;
    EXPECT_EQ(directory_calls(), c.calls) << c.label;
    EXPECT_EQ(result, c.result) << c.label;
    EXPECT_EQ(recorded_directories(), c.recorded) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    cases, parent_chain,
    ::testing::Values(
        chain_case{"a\\b\\c\\f when only target_dir exists",
                   {target},
                   u"C:\\t\\a\\b\\c\\f",
                   0,
                   false,
                   {"C:\\t\\a\\b\\c", "C:\\t\\a\\b", "C:\\t\\a", "C:\\t\\a\\b", "C:\\t\\a\\b\\c"},
                   true,
                   {home, u"C:\\t\\a", u"C:\\t\\a\\b", u"C:\\t\\a\\b\\c"}},
        chain_case{"the missing parent of target_dir is made first",
                   {},
                   u"C:\\Temp\\run\\f",
                   0,
                   false,
                   {"C:\\Temp\\run", "C:\\Temp", "C:\\Temp\\run"},
                   true,
                   {home, u"C:\\Temp", u"C:\\Temp\\run"}},
        chain_case{"the profile folder is known without a call",
                   {},
                   u"C:\\Users\\user1\\a\\f",
                   0,
                   false,
                   {"C:\\Users\\user1\\a", "C:\\Users\\user1\\a"},
                   false,
                   {home}},
        chain_case{"a drive designator is never created",
                   {},
                   u"C:\\x\\f",
                   os_error_path_not_found,
                   false,
                   {"C:\\x", "C:\\x"},
                   true,
                   {home, u"C:\\x"}},
        chain_case{"nothing can be made",
                   {},
                   u"C:\\t\\a\\f",
                   os_error_access_denied,
                   true,
                   {"C:\\t\\a", "C:\\t", "C:\\t", "C:\\t\\a"},
                   false,
                   {home}},
        chain_case{"the topmost level has no parent",
                   {},
                   u"x\\y\\f",
                   os_error_access_denied,
                   true,
                   {"x\\y", "x", "x", "x\\y"},
                   false,
                   {home}},
        chain_case{"no parent", {}, u"f", 0, false, {}, true, {}},
        chain_case{"a backslash in the first unit is never taken", {}, u"\\f", 0, false, {}, true, {}}),
    label_name());

TEST(directories, the_longest_chain_of_missing_directories_is_made) {
    // 4095 units of one-unit components below target_dir: over 2000 levels,
    // each tried, climbed past and made on the way down.
    std::u16string path = target;
    while (path.size() + 2 <= 4093) path += u"\\a";
    path += u"\\ff";
    ASSERT_EQ(path.size(), 4095u);
    world().directories.insert(target);
    bool result = false;
    fake_outcome outcome = run_on_fake_world([&] {
        result = ensure_parent_directories(path.c_str());
        return 0;
    });
    ASSERT_FALSE(outcome.exited);
    EXPECT_TRUE(result);
    size_t levels = (path.size() - 3 - target.size()) / 2;
    std::vector<std::string> calls = directory_calls();
    ASSERT_EQ(calls.size(), 2 * levels - 1);
    EXPECT_EQ(calls.front(), utf8(path.substr(0, path.size() - 3)));
    EXPECT_EQ(calls[levels - 1], "C:\\t\\a");
    EXPECT_EQ(calls.back(), calls.front());
    EXPECT_EQ(world().files.size() + world().directories.size(), levels + 1);
}

struct one_directory_case {
    const char* label;
    std::u16string path;
    bool calls_the_system;
};

std::ostream& operator<<(std::ostream& out, const one_directory_case& c) { return out << utf8(c.path); }

class one_directory : public ::testing::TestWithParam<one_directory_case> {};

TEST_P(one_directory, only_a_drive_designator_skips_the_system) {
    const one_directory_case& c = GetParam();
    fake_outcome outcome = run_on_fake_world([&] {
        ensure_directory(c.path.c_str());
        return 0;
    });
    ASSERT_FALSE(outcome.exited);
    EXPECT_EQ(directory_calls().size(), c.calls_the_system ? 1u : 0u) << utf8(c.path);
    if (!c.calls_the_system) {
        EXPECT_EQ(recorded_directories(), std::vector<std::u16string>{home});
    }
}

INSTANTIATE_TEST_SUITE_P(cases, one_directory,
                         ::testing::Values(one_directory_case{"drive", u"C:", false},
                                           one_directory_case{"lower_case_drive", u"z:", false},
                                           one_directory_case{"two_letters", u"ab", true},
                                           one_directory_case{"root_of_a_drive", u"C:\\", true},
                                           one_directory_case{"colon_alone", u":", true},
                                           one_directory_case{"relative_to_a_drive", u"C:x", true}),
                         label_name());

TEST(directories, the_table_stops_growing_at_1024_entries) {
    world().directories.insert(target);
    fake_outcome outcome = run_on_fake_world([] {
        for (int i = 1; i < created_dirs_capacity; ++i)
            EXPECT_TRUE(ensure_directory((u"C:\\t\\d" + utf16(std::to_string(i))).c_str()));
        return 0;
    });
    ASSERT_FALSE(outcome.exited);
    ASSERT_EQ(payload_state.created_dirs_count, created_dirs_capacity);
    EXPECT_EQ(recorded_directories().front(), home);
    EXPECT_EQ(recorded_directories().back(), u"C:\\t\\d1023");
    world().calls.clear();  // the same run goes on: its table and its heap stay

    // An unrecorded directory costs one call each time; a recorded one none.
    outcome = run_on_fake_world([] {
        EXPECT_TRUE(ensure_directory(u"C:\\t\\new"));
        EXPECT_TRUE(ensure_directory(u"C:\\t\\new"));
        EXPECT_TRUE(ensure_directory(u"C:\\t\\d1023"));
        return 0;
    });
    ASSERT_FALSE(outcome.exited);
    EXPECT_EQ(directory_calls(), (std::vector<std::string>{"C:\\t\\new", "C:\\t\\new"}));
    EXPECT_EQ(world().directories.count(u"C:\\t\\new"), 1u);
    EXPECT_EQ(payload_state.created_dirs_count, created_dirs_capacity);
}

TEST(directories, a_table_copy_that_cannot_be_allocated_is_the_memory_failure) {
    for (int failing : {1, 2}) {  // the profile folder's copy, then a directory's
        reset_launcher_state();
        reset_world();
        world().directories.insert(target);
        fail_call("_wcsdup", failing, 8);
        fake_outcome outcome = run_on_fake_world([] {
            ensure_directory(u"C:\\t\\a");
            return 0;
        });
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.stdout_text, "Error, couldn't allocate memory.\n");
        // Never a missing entry in the table.
        EXPECT_EQ(payload_state.created_dirs_count, failing - 1);
        for (int32_t i = 0; i < payload_state.created_dirs_count; ++i)
            EXPECT_NE(payload_state.created_dirs[i], nullptr);
    }
}

}  // namespace

// The hand-off variables: narrow names widened byte by byte, values read
// through one fixed buffer and handed out as heap copies.
#include <gtest/gtest.h>

#include <string>

#include "paths/environment.h"
#include "platform/crt.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

// The value env_get hands out as a string, or "(none)"; the copy is released.
std::u16string read_variable(const char* name) {
    char16_t* value = env_get(name);
    // Null stands for an absent variable, but also for an empty or too long value and for a failed
    // copy.
    if (!value) return u"(none)";
    // The text is copied before the block is released, since the caller of env_get owns that
    // block.
    std::u16string text = value;
    crt_free(value);
    return text;
}

struct value_case {
    const char* label;
    // False leaves the variable out of the environment, which is not the same as setting it to an
    // empty value, though both read as none.
    bool present;
    std::u16string value;
    std::u16string read;
};

void PrintTo(const value_case& c, std::ostream* out) { *out << c.label; }

class env_get_value : public ::testing::TestWithParam<value_case> {};

TEST_P(env_get_value, reads_what_fits_the_buffer_and_nothing_else) {
    const value_case& c = GetParam();
    if (c.present) world().environment[u"TOVRAS_ONEFILE_START"] = c.value;
    std::u16string read;
    // A run that ended early would be caught here and reported in the outcome, instead of ending
    // the test program.
    fake_outcome outcome = run_on_fake_world([&] {
        read = read_variable(start_variable);
        return 0;
    });
    EXPECT_FALSE(outcome.exited);
    // Compared as a truth value with a shortened message, because a mismatch could otherwise print
    // more than 32,000 units.
    EXPECT_TRUE(read == c.read) << utf8(read).substr(0, 80);
    // A single call with the full buffer size: the length is not asked for first, and a value that
    // is too long is not read again.
    EXPECT_EQ(calls_named("GetEnvironmentVariableW"),
              std::vector<std::string>{"GetEnvironmentVariableW(TOVRAS_ONEFILE_START, 32768)"});
}

// The buffer of 32768 units includes the terminator, so 32767 units are read whole, while 32768
// give none rather than a cut value.
INSTANTIATE_TEST_SUITE_P(
    cases, env_get_value,
    ::testing::Values(value_case{"absent", false, u"", u"(none)"}, value_case{"empty", true, u"", u"(none)"},
                      value_case{"one_unit", true, u"7", u"7"},
                      value_case{"non_ascii", true, u"C:\\T\u00e9mp\U0001F600", u"C:\\T\u00e9mp\U0001F600"},
                      value_case{"longest_that_fits", true, std::u16string(32767, u'x'), std::u16string(32767, u'x')},
                      value_case{"one_unit_too_long", true, std::u16string(32768, u'x'), u"(none)"}),
    label_name());

TEST(env_get, a_copy_that_cannot_be_allocated_is_none) {
    world().environment[u"TOVRAS_ONEFILE_PARENT"] = u"4120";
    // The variable is present and fits, so the failing first copy is the one reason left for a
    // null answer.
    fail_call("_wcsdup", 1, os_error_not_enough_memory);
    // A marker that is not null, so that the null below must have come from env_get.
    char16_t* value = reinterpret_cast<char16_t*>(1);
    fake_outcome outcome = run_on_fake_world([&] {
        value = env_get(parent_variable);
        return 0;
    });
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(value, nullptr);
}

TEST(env_get, two_reads_give_two_copies_each_owned_by_its_caller) {
    world().environment[u"TOVRAS_ONEFILE_PARENT"] = u"4120";
    run_on_fake_world([] {
        char16_t* first = env_get(parent_variable);
        char16_t* second = env_get(parent_variable);
        EXPECT_NE(first, second);
        first[0] = u'9';  // one copy changed leaves the other and the environment alone
        EXPECT_TRUE(std::u16string(second) == u"4120");
        EXPECT_TRUE(world().environment[u"TOVRAS_ONEFILE_PARENT"] == u"4120");
        // Both copies are still allocated here; a shared or static buffer would not give two
        // blocks.
        EXPECT_EQ(world().heap_blocks, 2);
        crt_free(first);
        crt_free(second);
        return 0;
    });
}

TEST(env_set, sets_and_replaces_and_unset_removes) {
    // A bystander: setting, replacing and unsetting one variable must leave the others alone.
    world().environment[u"OTHER"] = u"kept";
    std::u16string after_set, after_replace, after_unset;
    run_on_fake_world([&] {
        env_set(directory_variable, u"C:\\PROGRA~1\\Tool");
        after_set = read_variable(directory_variable);
        env_set(directory_variable, u"D:\\x");
        after_replace = read_variable(directory_variable);
        env_unset(directory_variable);
        after_unset = read_variable(directory_variable);
        return 0;
    });
    EXPECT_TRUE(after_set == u"C:\\PROGRA~1\\Tool");
    EXPECT_TRUE(after_replace == u"D:\\x");
    EXPECT_TRUE(after_unset == u"(none)");
    // Unsetting goes through the same call with a null value, which removes the variable in Win32;
    // the log shows it as (none).
    EXPECT_EQ(calls_named("SetEnvironmentVariableW").back(),
              "SetEnvironmentVariableW(TOVRAS_ONEFILE_DIRECTORY, (none))");
    // Just OTHER is left: the unset variable is gone and not merely empty.
    EXPECT_EQ(world().environment.size(), 1u);
    EXPECT_TRUE(world().environment[u"OTHER"] == u"kept");
}

TEST(env_unset, of_an_absent_variable_changes_nothing) {
    world().environment[u"TOVRAS_ONEFILE_PARENT"] = u"4120";
    fake_outcome outcome = run_on_fake_world([] {
        env_unset(start_variable);
        return 0;
    });
    EXPECT_FALSE(outcome.exited);
    // The call is made although the variable is absent; env_unset does not look first.
    EXPECT_EQ(calls_named("SetEnvironmentVariableW"),
              std::vector<std::string>{"SetEnvironmentVariableW(TOVRAS_ONEFILE_START, (none))"});
    EXPECT_EQ(world().environment.size(), 1u);
    EXPECT_TRUE(world().environment[u"TOVRAS_ONEFILE_PARENT"] == u"4120");
}

TEST(env_set, a_failing_platform_call_is_not_looked_at) {
    // The first failure meets env_set and the second env_unset, so both are shown to ignore the
    // result.
    fail_call("SetEnvironmentVariableW", 1, os_error_not_enough_memory);
    fail_call("SetEnvironmentVariableW", 2, os_error_not_enough_memory);
    fake_outcome outcome = run_on_fake_world([] {
        env_set(start_variable, u"1");
        env_unset(start_variable);
        // Reaching this value proves that neither failure ended the run.
        return 7;
    });
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(outcome.status, 7);
    EXPECT_EQ(calls_named("SetEnvironmentVariableW").size(), 2u);
}

TEST(env_names, each_byte_becomes_the_unit_of_the_same_value) {
    run_on_fake_world([] {
        // 0xE9 and 0xFF are negative where char is signed, so a plain widening would give 0xFFE9
        // and 0xFFFF instead of 0x00E9 and 0x00FF.
        env_set("A\xE9\xFF", u"v");
        return 0;
    });
    ASSERT_EQ(world().environment.size(), 1u);
    EXPECT_TRUE(world().environment.begin()->first == u"A\u00e9\u00ff");
    // One conversion per byte.
    EXPECT_EQ(calls_named("mbstowcs"),
              (std::vector<std::string>{"mbstowcs(0x41)", "mbstowcs(0xe9)", "mbstowcs(0xff)"}));
}

TEST(env_names, a_name_of_39_bytes_works) {
    // The longest name accepted: one more byte ends the run, as the cases for 40 bytes below show.
    const std::string name(39, 'N');
    std::u16string read;
    // Set and get both widen the name, so each of them has to take 39 bytes.
    run_on_fake_world([&] {
        env_set(name.c_str(), u"v");
        read = read_variable(name.c_str());
        return 0;
    });
    EXPECT_TRUE(read == u"v");
    // Looked up in the environment itself: if both calls cut the name alike, the read above would
    // still succeed.
    EXPECT_TRUE(world().environment.count(std::u16string(39, u'N')));
}

// A name of 40 bytes, or one whose byte does not convert, ends the run
// before the environment is touched.
struct bad_name_case {
    const char* label;
    std::string name;
    // Makes the third conversion fail, so the name needs at least three bytes.
    bool fail_conversion;
    int operation;  // 0 get, 1 set, 2 unset
};

void PrintTo(const bad_name_case& c, std::ostream* out) { *out << c.label; }

class env_bad_name : public ::testing::TestWithParam<bad_name_case> {};

TEST_P(env_bad_name, is_the_abort_before_any_environment_call) {
    const bad_name_case& c = GetParam();
    // With "ABC", A and B convert and C does not: a name that is already partly widened must not
    // be used.
    if (c.fail_conversion) fail_call("mbstowcs", 3, 0);
    fake_outcome outcome = run_on_fake_world([&] {
        // The copy is not released, because the call is expected not to return.
        if (c.operation == 0) env_get(c.name.c_str());
        if (c.operation == 1) env_set(c.name.c_str(), u"v");
        if (c.operation == 2) env_unset(c.name.c_str());
        return 0;
    });
    // The run must end by the quick exit with status 3 and without a message, not by returning the
    // 0 above.
    EXPECT_TRUE(outcome.exited);
    EXPECT_TRUE(outcome.quick);
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(outcome.stdout_text + outcome.stderr_text, "");
    EXPECT_TRUE(calls_named("GetEnvironmentVariableW").empty());
    EXPECT_TRUE(calls_named("SetEnvironmentVariableW").empty());
    // The environment starts empty, so a variable stored under a cut or partly converted name
    // would show here.
    EXPECT_TRUE(world().environment.empty());
}

// The length limit is checked for all three operations, the failing conversion through env_set.
INSTANTIATE_TEST_SUITE_P(cases, env_bad_name,
                         ::testing::Values(bad_name_case{"get_40_bytes", std::string(40, 'N'), false, 0},
                                           bad_name_case{"set_40_bytes", std::string(40, 'N'), false, 1},
                                           bad_name_case{"unset_40_bytes", std::string(40, 'N'), false, 2},
                                           bad_name_case{"byte_that_does_not_convert", "ABC", true, 1}),
                         label_name());

}  // namespace

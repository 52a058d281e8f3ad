// A program as the main entry, in the per-run mode: the first instance
// unpacks and checks the seal as for a library, then starts the unpacked
// program itself, in its job, with the program's own command line and the
// variables the application sees, and no copy of the launcher runs; a
// refused program record is the Decode failure, and a command line that the
// program's path would take over the limit is refused before anything is
// unpacked.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/run_sequence.h"
#include "tests/support/archive_builder.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

const std::u16string target = u"C:\\Users\\user1\\AppData\\Local\\Temp\\onefile_4120_133537590000000000";
const std::u16string program = target + u"\\app.exe";
const std::vector<payload_file> files = {{u"app.exe", "MZ program"}, {u"data\\note.txt", "note"}};
const char decode_failure[] = "Error, couldn't decode attached data.\n";

// A per-run image whose first entry is the program app.exe, sealed, and a
// launcher started as "app x "y z"".
void use_program_image() {
    use_archive(files);
    set_seal(stream_seal(record_stream(files)));
    world().has_program_record = true;
    world().program_record = program_record(7);
    world().command_line = u"app x \"y z\"";
    set_arguments({u"app", u"x", u"y z"});
    world().child_template.exit_code = 0x12345678;
}

long position_of(const std::string& prefix) {
    const auto& calls = world().calls;
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
    return -1;
}

std::u16string child_variable(const char16_t* name) {
    auto found = created_child().environment.find(name);
    return found == created_child().environment.end() ? u"(absent)" : found->second;
}

TEST(program_main, the_first_instance_unpacks_then_starts_the_program_itself_and_ends_with_its_status) {
    use_program_image();
    bool unpacked_before = false;
    world().on_child_created = [&unpacked_before] {
        std::lock_guard guard(fake_lock());
        unpacked_before = world().files[program] == "MZ program" && world().files[target + u"\\data\\note.txt"] == "note";
    };

    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });

    ASSERT_FALSE(outcome.exited) << outcome.stdout_text << outcome.stderr_text;
    EXPECT_EQ(static_cast<uint32_t>(outcome.status), 0x12345678u);
    EXPECT_TRUE(unpacked_before);
    // The program, not a copy of the launcher, with its own path quoted as
    // argument 0 and the rest of the launcher's line as it came.
    const std::string create = "CreateProcessW(" + utf8(program) + ", \"" + utf8(program) +
                               "\" x \"y z\", TRUE, 0x24, 0x100, 0x1a, 0x1b, 0x1c)";
    EXPECT_EQ(job_and_child_calls(), child_in_job_calls(create));
    EXPECT_TRUE(calls_named("LoadLibraryExW").empty());
    // The job lets go before the directory is removed.
    const long removal = position_of("CreateFileW(\\\\?\\" + utf8(target) + ", entry)");
    ASSERT_GE(removal, 0);
    EXPECT_LT(position_of("SetInformationJobObject(" + fake_hex(created_child().job) + ", 0x800)"), removal);
    EXPECT_FALSE(world().directories.count(target));
    // What the application sees, as for a library.
    EXPECT_EQ(child_variable(u"TOVRAS_ONEFILE_PARENT"), u"4120");
    EXPECT_EQ(child_variable(u"TOVRAS_ONEFILE_START"), u"133537590000000000");
    EXPECT_EQ(child_variable(u"TOVRAS_ONEFILE_DIRECTORY"), u"C:\\Tools");
    EXPECT_EQ(child_variable(u"TOVRAS_ORIGINAL_ARGV0"), u"app");
}

// The launcher's own hand-off of its mode never reaches the program: not
// when it was inherited, not when the cache mode fell back and set it for a
// nested instance that a program never has.
struct hand_off_case {
    const char* label;
    std::function<void()> setup;
};

void PrintTo(const hand_off_case& c, std::ostream* os) { *os << c.label; }

class program_hand_off : public ::testing::TestWithParam<hand_off_case> {};

TEST_P(program_hand_off, is_gone_from_the_programs_environment) {
    use_program_image();
    GetParam().setup();
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    EXPECT_EQ(static_cast<uint32_t>(outcome.status), 0x12345678u) << outcome.stdout_text << outcome.stderr_text;
    ASSERT_EQ(calls_named("CreateProcessW").size(), 1u);
    EXPECT_EQ(calls_named("CreateProcessW")[0].rfind("CreateProcessW(" + utf8(program) + ", ", 0), 0u);
    EXPECT_EQ(child_variable(u"TOVRAS_ONEFILE_PER_RUN"), u"(absent)");
}

INSTANTIATE_TEST_SUITE_P(
    cases, program_hand_off,
    ::testing::Values(hand_off_case{"inherited", [] { world().environment[u"TOVRAS_ONEFILE_PER_RUN"] = u"1"; }},
                      hand_off_case{"set_by_the_cache_modes_fallback",
                                    [] {
                                        set_seal(stream_seal(record_stream(files), seal_version, seal_mode_cache));
                                        world().has_cache_record = true;
                                        world().cache_record = files_cache_record(files, u"app");
                                        world().token_elevated = true;  // which never runs from the cache
                                    }}),
    label_name());

// What would make a library image's instance nested (a live creator of the
// same executable named by the variable) is a stale hand-off for a program
// image: it is a first instance with a directory of its own.
TEST(program_main, a_creator_of_the_same_executable_does_not_make_a_nested_instance) {
    use_program_image();
    world().environment[u"TOVRAS_ONEFILE_PARENT"] = u"4000";
    world().environment[u"TOVRAS_ONEFILE_START"] = u"133537580000000000";
    world().processes[4000] = fake_process{world().module_path};
    world().parent_process_id = 4000;
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    EXPECT_EQ(static_cast<uint32_t>(outcome.status), 0x12345678u) << outcome.stdout_text << outcome.stderr_text;
    EXPECT_TRUE(world().directory_security.count(target));
    EXPECT_EQ(calls_named("CreateProcessW").size(), 1u);
    EXPECT_EQ(child_variable(u"TOVRAS_ONEFILE_PARENT"), u"4120");
}

// A program record not of the packer's layout is the Decode failure at the
// step where a refused seal is: before the directory is made. One whose
// length is not the program's is found at the first name, one beside an
// archive without entries at the end marker, and the directory made for
// them is removed.
struct record_refusal_case {
    const char* label;
    std::string record;
    bool directory_made;
    std::vector<payload_file> archived = files;
};

void PrintTo(const record_refusal_case& c, std::ostream* os) { *os << c.label; }

class program_record_refusal : public ::testing::TestWithParam<record_refusal_case> {};

TEST_P(program_record_refusal, is_the_decode_failure_and_starts_nothing) {
    const record_refusal_case& c = GetParam();
    use_program_image();
    use_archive(c.archived);
    set_seal(stream_seal(record_stream(c.archived)));
    world().program_record = c.record;
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.stdout_text, decode_failure);
    EXPECT_EQ(outcome.stderr_text, "");
    EXPECT_TRUE(calls_named("CreateProcessW").empty());
    EXPECT_TRUE(calls_named("CreateJobObjectW").empty());
    EXPECT_EQ(world().directory_security.count(target), c.directory_made ? 1u : 0u);
    EXPECT_FALSE(world().directories.count(target));
}

INSTANTIATE_TEST_SUITE_P(
    cases, program_record_refusal,
    ::testing::Values(record_refusal_case{"cut_short", program_record(7).substr(0, 7), false},
                      record_refusal_case{"a_byte_more", program_record(7) + '\0', false},
                      record_refusal_case{"another_tag", "TVPH" + program_record(7).substr(4), false},
                      record_refusal_case{"another_version", program_record(7, 2), false},
                      record_refusal_case{"a_name_of_no_units", program_record(0), false},
                      record_refusal_case{"a_name_longer_than_an_archive_has", program_record(1024), false},
                      record_refusal_case{"a_length_other_than_the_programs", program_record(8), true},
                      record_refusal_case{"beside_an_archive_without_entries", program_record(7), true, {}}),
    label_name());

// A line that the program's path in place of argument 0 would take past
// CreateProcessW's limit is refused before the directory exists: nothing is
// made, nothing unpacked, nothing started.
TEST(program_main, a_command_line_over_the_limit_is_refused_before_anything_is_unpacked) {
    use_program_image();
    // The quoted path, the blank after "app" and the rest: 32767 units, and the terminator one more.
    world().command_line = u"app " + std::u16string(32767 - 2 - program.size() - 1, u'a');
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.stdout_text,
              "Error, the command line would pass 32767 units with the program's path in place of argument 0.\n");
    EXPECT_TRUE(calls_named("CreateDirectoryW").empty());
    EXPECT_TRUE(calls_named("CreateFileW").empty());
    EXPECT_TRUE(calls_named("CreateProcessW").empty());
    EXPECT_TRUE(world().directory_security.empty());
    EXPECT_EQ(world().files.size(), 1u);  // the launcher's own image alone
}

}  // namespace

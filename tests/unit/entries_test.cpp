// The entry records: a name is stored only while it fits entry_name, and a
// path only while it fits output_path or, for the first entry,
// main_entry_path; beyond that the run ends with the Abort. A name that
// would lead out of the unpack directory is refused.
#include <gtest/gtest.h>

#include "launcher/run_sequence.h"
#include "paths/bounded_text.h"
#include "payload/archive_format.h"
#include "payload/entries.h"
#include "payload/payload_state.h"
#include "payload/stream_reader.h"
#include "state/launcher_state.h"
#include "tests/support/archive_builder.h"
#include "tests/support/payload_steps.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

struct entry_case {
    const char* label;
    size_t target_units;  // length of target_dir
    std::u16string first;
    std::u16string second;  // empty: the archive holds the first entry only
    bool aborts;
    bool library_known = false;  // main_entry_path already filled: no entry is the first
};

void PrintTo(const entry_case& c, std::ostream* os) { *os << c.label; }

class entry_limits : public ::testing::TestWithParam<entry_case> {};

TEST_P(entry_limits, store_nothing_past_a_buffer) {
    const entry_case& c = GetParam();
    std::vector<payload_file> files = {{c.first, "1"}};
    if (!c.second.empty()) files.push_back({c.second, "2"});
    std::string frame = compress_frame(record_stream(files));
    std::u16string target = u"C:\\" + std::u16string(c.target_units - 3, u't');
    copy_bounded(launcher_state.target_dir, target.c_str(), target_dir_capacity);
    if (c.library_known) copy_bounded(payload_state.main_entry_path, u"C:\\main.dll", main_entry_path_capacity);
    fake_outcome outcome = run_on_fake_world([&] {
        open_payload(reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
        bool first = false;
        int entries = 0;
        while (begin_next_entry(&first)) {
            EXPECT_EQ(first, entries == 0 && !c.library_known);
            // The entry's content is not read here: skip it as extraction would.
            uint8_t skipped[9];
            read_payload(skipped, 9);
            ++entries;
        }
        return entries;
    });
    EXPECT_EQ(outcome.exited && outcome.quick, c.aborts) << c.label << outcome.stdout_text << outcome.stderr_text;
    // entry_name lies just before output_path: a unit stored past it would show there.
    if (c.aborts && c.second.size() == entry_name_capacity) {
        EXPECT_EQ(std::u16string(payload_state.output_path), target + u"\\" + c.first);
    }
    if (!c.aborts) {
        EXPECT_EQ(outcome.status, c.second.empty() ? 1 : 2) << c.label;
        if (!c.library_known) {
            EXPECT_EQ(std::u16string(payload_state.main_entry_path), target + u"\\" + c.first) << c.label;
        }
        EXPECT_EQ(std::u16string(payload_state.output_path), target + u"\\" + (c.second.empty() ? c.first : c.second));
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, entry_limits,
    ::testing::Values(
        entry_case{"name_of_1023_units", 3, u"m", std::u16string(archive_name_max_units, u'n'), false},
        entry_case{"name_of_1024_units", 3, u"m", std::u16string(archive_name_max_units + 1, u'n'), true},
        // target_dir, '\' and the name: 4095 units fit output_path, 4096 do not.
        entry_case{"path_of_4095_units", 3071, std::u16string(1023, u'n'), u"", false, true},
        entry_case{"path_of_4096_units", 3072, std::u16string(1023, u'n'), u"", true, true},
        // The first entry's path: 1023 units fit main_entry_path, 1024 do not.
        entry_case{"main_entry_path_of_1023_units", 3, std::u16string(1019, u'm'), u"", false},
        entry_case{"main_entry_path_of_1024_units", 3, std::u16string(1020, u'm'), u"", true}),
    label_name());

}  // namespace

namespace {

// A name that Win32 would lead out of target_dir, or to something else than
// a file below it, ends the run with the Decode failure before anything is
// written for it: the file before it was written and goes with the rest.
struct name_case {
    const char* label;
    std::u16string name;
    bool refused;
};

void PrintTo(const name_case& c, std::ostream* os) { *os << c.label; }

class entry_name_rule : public ::testing::TestWithParam<name_case> {};

TEST_P(entry_name_rule, refuses_what_would_leave_the_unpack_directory) {
    const std::u16string target = u"C:\\Users\\user1\\AppData\\Local\\Temp\\onefile_4120_133537590000000000";
    use_archive({{u"main.dll", "MZ"}, {GetParam().name, "x"}});
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    if (!GetParam().refused) {
        EXPECT_FALSE(outcome.exited) << outcome.stdout_text << outcome.stderr_text;
        EXPECT_EQ(world().created_command_lines.size(), 1u);
        return;
    }
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.stdout_text, "Error, couldn't decode attached data.\n");
    // main.dll was written; nothing was opened for the refused entry (the
    // removal opens target_dir itself afterwards).
    const std::vector<std::string> opened = calls_named("CreateFileW");
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened[0].rfind("CreateFileW(" + utf8(target) + "\\main.dll,", 0), 0u) << opened[0];
    for (size_t i = 1; i < opened.size(); ++i)
        EXPECT_EQ(opened[i].find("main.dll"), std::string::npos) << opened[i];
    for (const std::string& call : opened)
        EXPECT_EQ(call.find(utf8(GetParam().name)), std::string::npos) << call;
    EXPECT_TRUE(world().created_command_lines.empty());
    EXPECT_EQ(world().files.size(), 1u);  // the launcher's own image alone
    EXPECT_EQ(world().directories.count(target), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    names, entry_name_rule,
    ::testing::Values(name_case{"dot_dot", u"a\\..\\..\\escaped.txt", true},
                      name_case{"dot", u".\\x", true},
                      name_case{"leading_separator", u"\\x", true},
                      name_case{"trailing_separator", u"x\\", true},
                      name_case{"empty_component", u"a\\\\x", true},
                      name_case{"drive", u"C:\\x", true},
                      name_case{"drive_relative", u"C:x", true},
                      name_case{"stream", u"a.txt:hidden", true},
                      name_case{"slash", u"a/b", true},
                      name_case{"slash_climbing", u"a/../../x", true},
                      name_case{"device", u"lib\\COM1", true},
                      name_case{"device_with_extension", u"nul.txt", true},
                      name_case{"device_before_spaces", u"Aux .dat", true},
                      name_case{"device_superscript", u"lpt\u00B2", true},
                      name_case{"trailing_dot", u"lib.\\x", true},
                      name_case{"trailing_space", u"x ", true},
                      // Unusual, and still files below the directory.
                      name_case{"dots_inside", u"a..b\\...x", false},
                      name_case{"hidden_name", u".config\\.x", false},
                      name_case{"device_like", u"COM10\\CONSOLE\\nul_x", false},
                      name_case{"spaces_inside", u" a b\\c", false},
                      name_case{"outside_ascii", u"d\u00E9j\u00E0\\\U0001F600", false}),
    label_name());

}  // namespace

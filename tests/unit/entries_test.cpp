// The entry records: a name is stored only while it fits entry_name, and a
// path only while it fits output_path or, for the first entry,
// main_library_path; beyond that the run ends with the Abort.
#include <gtest/gtest.h>

#include "launcher/state/launcher_state.h"
#include "paths/bounded_text.h"
#include "payload/archive_format.h"
#include "payload/entries.h"
#include "payload/stream_reader.h"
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
    bool library_known = false;  // main_library_path already filled: no entry is the first
};

class entry_limits : public ::testing::TestWithParam<entry_case> {};

TEST_P(entry_limits, store_nothing_past_a_buffer) {
    const entry_case& c = GetParam();
    std::vector<payload_file> files = {{c.first, "1"}};
    if (!c.second.empty()) files.push_back({c.second, "2"});
    std::string frame = compress_frame(record_stream(files));
    std::u16string target = u"C:\\" + std::u16string(c.target_units - 3, u't');
    copy_bounded(launcher_state.target_dir, target.c_str(), target_dir_capacity);
    if (c.library_known) copy_bounded(launcher_state.main_library_path, u"C:\\main.dll", main_library_path_capacity);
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
        EXPECT_EQ(std::u16string(launcher_state.output_path), target + u"\\" + c.first);
    }
    if (!c.aborts) {
        EXPECT_EQ(outcome.status, c.second.empty() ? 1 : 2) << c.label;
        if (!c.library_known) {
            EXPECT_EQ(std::u16string(launcher_state.main_library_path), target + u"\\" + c.first) << c.label;
        }
        EXPECT_EQ(std::u16string(launcher_state.output_path), target + u"\\" + (c.second.empty() ? c.first : c.second));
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
        // The first entry's path: 1023 units fit main_library_path, 1024 do not.
        entry_case{"main_library_path_of_1023_units", 3, std::u16string(1019, u'm'), u"", false},
        entry_case{"main_library_path_of_1024_units", 3, std::u16string(1020, u'm'), u"", true}),
    label_name());

}  // namespace

// Every failure: its exact text, its stream and how the run ends.
#include <gtest/gtest.h>

#include <functional>

#include "paths/bounded_text.h"
#include "payload/payload_state.h"
#include "platform/system.h"
#include "state/failures.h"
#include "state/launcher_state.h"
#include "tests/support/payload_steps.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

// Raises failures on the fake world and compares the exact text on both streams, the exit status
// and the kind of exit. The first table covers the failures one by one; the system_error and
// system_text tests look at how the system's message is fetched, trimmed and replaced when there
// is none; the last tests follow output_path into a message as UTF-8. Inputs travel through shared
// state, namely launcher_state, the fake last error and planted call failures, so they are set
// before the step that reads them. run_on_fake_world then turns the exit into an outcome that can
// be compared.
struct failure_case {
    const char* label;
    std::function<void()> raise;
    std::string out;
    std::string err;
    int32_t status;
    bool quick;
};

// Shows a failing case by its label instead of the raw bytes of the struct.
void PrintTo(const failure_case& c, std::ostream* os) { *os << c.label; }

class failure : public ::testing::TestWithParam<failure_case> {};

TEST_P(failure, writes_one_line_to_its_stream_and_ends_the_run) {
    const failure_case& c = GetParam();
    copy_bounded(payload_state.output_path, u"C:\\Temp\\onefile_1_2\\lib\\a.dll", output_path_capacity);
    fake_outcome outcome = run_on_fake_world([&] {
        c.raise();
        return -1;
    });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.quick, c.quick);
    EXPECT_EQ(outcome.stdout_text, c.out);
    EXPECT_EQ(outcome.stderr_text, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    every_failure, failure,
    ::testing::Values(
        failure_case{"expansion", [] { fail_expansion(u"{TEMP}\\onefile_{PID}_{TIME}"); }, "",
                     "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}_{TIME}'.\n", abort_status, true},
        failure_case{"handler", [] { fail_handler(); }, "Error, failed to register signal handler.\n", "", 2, false},
        failure_case{"header", [] { fail_header(); }, "Error, couldn't find attached data header.\n", "", 2, false},
        failure_case{"memory", [] { fail_memory(); }, "Error, couldn't allocate memory.\n", "", 2, false},
        failure_case{"decode", [] { fail_decode(); }, "Error, couldn't decode attached data.\n", "", 2, false},
        failure_case{"open", [] { fail_open(payload_state.output_path); }, "",
                     "Error, failed to open 'C:\\Temp\\onefile_1_2\\lib\\a.dll' for writing.\n", 2, false},
        failure_case{"write",
                     [] {
                         fake_set_last_error(112);
                         fail_write();
                     },
                     "",
                     "Error, couldn't unpack file to target path. ([Error 112] There is not enough space on the "
                     "disk.)\n",
                     2, false},
        failure_case{"launch", [] { fail_launch(2); }, "",
                     "Error, couldn't launch child ([Error 2] The system cannot find the file specified.)\n", 2,
                     false},
        failure_case{"library_load",
                     [] {
                         fake_set_last_error(126);
                         fail_library_load();
                     },
                     "", "Error, load DLL. ([Error 126] The specified module could not be found.)\n", 2, false},
        failure_case{"entry_point", [] { fail_entry_point(); }, "Error, DLL entry point not found.\n", "", 2, false},
        failure_case{"abort", [] { abort_run(); }, "", "", abort_status, true}),
    label_name());

TEST(system_error, asks_for_the_english_system_text_of_the_code) {
    // print_system_error only writes and returns, so this body ends normally.
    run_on_fake_world([] {
        print_system_error("text", 5);
        return 0;
    });
    // One call in the list: the text is asked for once, with no second attempt in another
    // language.
    EXPECT_EQ(calls_named("FormatMessageA"), std::vector<std::string>{"FormatMessageA(0x1300, 5, 1033)"});
    EXPECT_EQ(world().stderr_text, "text ([Error 5] Access denied.)\n");
}

// The system's texts end with a line break (CR LF; CR CR LF for some under
// Wine): dropped, with the blanks around it, so that ")" ends the same line.
struct system_text_case {
    const char* label;
    std::string text;   // as FormatMessageA gives it
    std::string shown;  // between "] " and ")"
};

// Shows a failing case by its label, as above.
void PrintTo(const system_text_case& c, std::ostream* os) { *os << c.label; }

class system_text : public ::testing::TestWithParam<system_text_case> {};

TEST_P(system_text, ends_on_the_failure_line) {
    const system_text_case& c = GetParam();
    // Plants the raw text under a code of its own, which the run below then asks for.
    world().message_texts[1234] = c.text;
    run_on_fake_world([] {
        print_system_error("Error, load DLL.", 1234);
        return 0;
    });
    EXPECT_EQ(world().stderr_text, "Error, load DLL. ([Error 1234] " + c.shown + ")\n");
}

// Trimming works from the end: "Disk full. \r\n  " loses two blanks, the break and one more blank,
// and gives "Disk full.". Blanks between words stay as they are. A text that is only a break trims
// to nothing and is replaced by the same words as a code without a text.
INSTANTIATE_TEST_SUITE_P(
    texts, system_text,
    ::testing::Values(system_text_case{"cr_lf", "Access denied.\r\n", "Access denied."},
                      system_text_case{"cr_cr_lf", "Module not found.\r\r\n", "Module not found."},
                      system_text_case{"blanks_around_the_break", "Disk full. \r\n  ", "Disk full."},
                      system_text_case{"a_lone_line_feed", "Disk full.\n", "Disk full."},
                      system_text_case{"no_break", "Disk full.", "Disk full."},
                      system_text_case{"inner_blanks_kept", "Not  enough   space.\r\n", "Not  enough   space."},
                      system_text_case{"nothing_but_a_break", "\r\n", "no text for this error code"}),
    label_name());

// The code is printed as a signed 32-bit number: 0xC0000005 is 3221225477, and 3221225477 -
// 4294967296 = -1073741819.
TEST(system_error, a_code_with_the_top_bit_set_is_a_negative_number_and_may_have_no_text) {
    fake_outcome outcome = run_on_fake_world([] {
        fail_with_system_error("Error, load DLL.", 0xC0000005u);
        return 0;
    });
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.stderr_text, "Error, load DLL. ([Error -1073741819] no text for this error code)\n");
}

TEST(system_error, a_failed_text_lookup_never_writes_from_the_unfilled_buffer) {
    // Makes the first lookup fail. Code 2 does have a text in the fake world, as the "launch" case
    // shows, so the replacement words can only come from the failed call.
    fail_call("FormatMessageA", 1, 8);
    run_on_fake_world([] {
        print_system_error("Error, couldn't launch child", 2);
        return 0;
    });
    EXPECT_EQ(world().stderr_text, "Error, couldn't launch child ([Error 2] no text for this error code)\n");
}

// The payload fuzzer's path: a write that fails while an entry is unpacked
// ends the run through the fake exit with the system's text in hand, which
// the launcher never frees (its process ends). The world holds it and the
// run's own blocks, and its reset frees them all: the sanitized unit tests
// report any block left unreachable at the end of this test.
TEST(system_error, what_the_write_failure_holds_at_its_end_is_freed_by_the_reset) {
    const std::string resource = archive_resource(compress_frame(record_stream({{u"a.txt", "text"}})));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        reset_launcher_state();
        reset_world();
        world().directories.insert(u"C:\\t");
        copy_bounded(launcher_state.target_dir, u"C:\\t", target_dir_capacity);
        fail_call("WriteFile", 1, 112);
        payload_state.payload_data = reinterpret_cast<const uint8_t*>(resource.data());
        payload_state.payload_size = resource.size();
        fake_outcome outcome = run_on_fake_world([] {
            unpack_resource();
            return 0;
        });
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.stderr_text,
                  "Error, couldn't unpack file to target path. ([Error 112] There is not enough space on the disk.)\n");
        EXPECT_EQ(world().system_blocks.size(), 1u);
        EXPECT_EQ(static_cast<size_t>(world().heap_blocks), world().heap.size());
        EXPECT_GT(world().heap_blocks, 0) << "the run's window and table are still held";
    }
}

TEST(path_in_a_message, is_written_whole_as_utf8_whatever_it_holds) {
    // é, a character outside the Basic Multilingual Plane (U+1F600), and an unpaired surrogate.
    copy_bounded(payload_state.output_path, u"C:\\t\\\u00e9\U0001F600\xD800x.dll", output_path_capacity);
    fake_outcome outcome = run_on_fake_world([] {
        fail_open(payload_state.output_path);
        return 0;
    });
    EXPECT_EQ(outcome.stderr_text,
              "Error, failed to open 'C:\\t\\\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBDx.dll' for writing.\n");
}

TEST(path_in_a_message, a_path_longer_than_the_write_pieces_arrives_whole) {
    std::u16string long_path = u"C:";
    for (int i = 0; i < 1000; ++i) long_path += u"\\\u00e9a";
    copy_bounded(payload_state.output_path, long_path.c_str(), output_path_capacity);
    fake_outcome outcome = run_on_fake_world([] {
        fail_open(payload_state.output_path);
        return 0;
    });
    EXPECT_EQ(outcome.stderr_text, "Error, failed to open '" + utf8(long_path) + "' for writing.\n");
}

}  // namespace

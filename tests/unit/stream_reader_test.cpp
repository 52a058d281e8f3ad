// The payload stream reader: exact counts out of one window, the decoder
// called only when the window is used up and bytes are still wanted, and
// every stream that cannot give the bytes asked for ends with the Decode
// failure instead of a wait.
#include <gtest/gtest.h>

#include "payload/payload_state.h"
#include "payload/stream_reader.h"
#include "tests/support/archive_builder.h"
#include "tests/support/decoder_calls.h"
#include "tests/support/payload_steps.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

constexpr size_t window = output_window_size;
const char decode_failure[] = "Error, couldn't decode attached data.\n";

// The compressed input must outlive the reads.
void open_reader(const std::string& compressed) {
    static std::string held;
    held = compressed;
    open_payload(reinterpret_cast<const uint8_t*>(held.data()), held.size());
}

std::string read_bytes(uint64_t count) {
    std::string out(count, '\0');
    read_payload(out.data(), count);
    return out;
}

const payload_input_span& input() { return payload_state.payload_input; }

// Text that compresses into one compressed block of a whole window.
std::string window_of_text() {
    std::string text;
    for (int i = 0; text.size() < window; ++i) text += "entry " + std::to_string(i * 7919 % 1000) + " ";
    text.resize(window);
    return text;
}

TEST(stream_reader, a_full_refill_calls_the_decoder_again_though_all_input_is_consumed) {
    // 100 raw bytes, then a compressed block of a whole window: the first
    // refill fills the window and leaves 100 decoded bytes inside the decoder.
    // This libzstd keeps some input back while it holds output; cutting the
    // input's size down to what it took gives the state its contract allows:
    // all input consumed, output still held.
    std::string head = patterned_bytes(100);
    std::string text = window_of_text();
    open_reader(frame_header() + raw_block_header(100, false) + head + compress_frame(text).substr(6));
    fake_outcome outcome = run_on_fake_world([&] {
        EXPECT_EQ(read_bytes(window), head + text.substr(0, window - 100));
        EXPECT_EQ(decoder_calls(), 1u);
        EXPECT_TRUE(payload_state.last_refill_full);
        payload_state.payload_input.size = payload_state.payload_input.pos;

        EXPECT_EQ(read_bytes(100), text.substr(window - 100));
        EXPECT_EQ(decoder_calls(), 2u);
        EXPECT_FALSE(payload_state.last_refill_full);
        return 0;
    });
    EXPECT_FALSE(outcome.exited) << outcome.stdout_text;
}

TEST(stream_reader, a_frame_ending_on_a_full_window_is_asked_once_more_then_fails) {
    // The frame's end lies exactly at the window's end and all input is
    // consumed; a read beyond it still asks the decoder, which has nothing.
    std::string text = window_of_text();
    open_reader(compress_frame(text));
    fake_outcome outcome = run_on_fake_world([&] {
        EXPECT_EQ(read_bytes(window), text);
        EXPECT_EQ(input().pos, input().size);
        EXPECT_TRUE(payload_state.last_refill_full);
        read_bytes(2);
        return 0;
    });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.stdout_text, decode_failure);
    EXPECT_EQ(decoder_calls(), 2u);
    EXPECT_FALSE(payload_state.last_refill_full);
}

struct straddle_case {
    const char* label;
    uint64_t before;  // bytes read first, leaving this few short of the window's end
    uint64_t count;   // the read that crosses into the next window
};

std::ostream& operator<<(std::ostream& out, const straddle_case& c) {
    return out << c.before << " then " << c.count;
}

class straddling_read : public ::testing::TestWithParam<straddle_case> {};

TEST_P(straddling_read, takes_the_old_windows_last_bytes_then_refills) {
    const straddle_case c = GetParam();
    std::string stream = patterned_bytes(2 * window + 100, 7);
    open_reader(compress_frame(stream));
    fake_outcome outcome = run_on_fake_world([&] {
        EXPECT_EQ(read_bytes(c.before), stream.substr(0, c.before));
        EXPECT_EQ(decoder_calls(), 1u);
        EXPECT_EQ(read_bytes(c.count), stream.substr(c.before, c.count));
        EXPECT_EQ(decoder_calls(), 2u);
        EXPECT_EQ(payload_state.output_window.pos, c.before + c.count - window);
        return 0;
    });
    EXPECT_FALSE(outcome.exited) << outcome.stdout_text;
}

INSTANTIATE_TEST_SUITE_P(cases, straddling_read,
                         ::testing::Values(straddle_case{"one_old_one_new", window - 1, 2},
                                           straddle_case{"one_old_seven_new", window - 1, 8},
                                           straddle_case{"seven_old_one_new", window - 7, 8},
                                           straddle_case{"four_old_32764_new", window - 4, 32768}),
                         label_name());

TEST(stream_reader, a_read_larger_than_the_window_refills_within_the_call) {
    std::string stream = patterned_bytes(2 * window + 5000, 3);
    open_reader(raw_block_frame(stream));
    fake_outcome outcome = run_on_fake_world([&] {
        EXPECT_EQ(read_bytes(stream.size()), stream);
        EXPECT_EQ(decoder_calls(), 3u);  // once per window, not once per block or per byte
        return 0;
    });
    EXPECT_FALSE(outcome.exited) << outcome.stdout_text;
}

TEST(stream_reader, a_read_of_nothing_neither_copies_nor_decodes) {
    std::string stream = patterned_bytes(100, 5);
    open_reader(raw_block_frame(stream));
    fake_outcome outcome = run_on_fake_world([&] {
        char untouched[4] = {'k', 'e', 'e', 'p'};
        read_payload(untouched, 0);  // window empty, input waiting
        EXPECT_EQ(decoder_calls(), 0u);
        EXPECT_EQ(input().pos, 0u);
        EXPECT_EQ(std::string(untouched, 4), "keep");

        EXPECT_EQ(read_bytes(10), stream.substr(0, 10));
        read_payload(untouched, 0);  // bytes in the window
        EXPECT_EQ(payload_state.output_window.pos, 10u);
        EXPECT_EQ(std::string(untouched, 4), "keep");
        EXPECT_EQ(read_bytes(90), stream.substr(10));
        read_payload(untouched, 0);  // window used up, all input consumed
        EXPECT_EQ(decoder_calls(), 1u);
        return 0;
    });
    EXPECT_FALSE(outcome.exited) << outcome.stdout_text;
}

struct bad_stream_case {
    const char* label;
    std::string input;     // the bytes after the signature
    uint64_t wanted;       // more than the stream can give
    uint64_t input_start;  // where the input's position stands at the start
};

std::ostream& operator<<(std::ostream& out, const bad_stream_case& c) { return out << c.label; }

std::vector<bad_stream_case> bad_streams() {
    std::string stream = record_stream({{u"a", patterned_bytes(200000, 2)}}, false);
    std::string frame = compress_frame(stream);
    std::string raw = raw_block_frame(stream);
    std::string frame_28 = raw;
    frame_28[5] = static_cast<char>((28 - 10) << 3);
    std::string reserved_block = raw_block_frame(stream.substr(0, 1000), 1000);
    reserved_block[6] |= 0x06;  // block type 3, reserved
    std::string oversized_block = raw_block_frame(stream.substr(0, 1000));
    oversized_block.replace(6, 3, raw_block_header(131073, true));  // bigger than a block may be
    return {
        {"ends before the end marker, trailer behind", archive_resource(frame).substr(3), stream.size() + 2, 0},
        {"ends before the end marker, nothing behind", frame, stream.size() + 2, 0},
        {"cut inside a block, nothing behind", frame.substr(0, frame.size() - 100), stream.size(), 0},
        {"cut inside a block, trailer behind", frame.substr(0, frame.size() - 100) + archive_trailer(4000),
         stream.size(), 0},
        {"cut inside the frame header", frame.substr(0, 5), 2, 0},
        {"window log 28", frame_28, 2, 0},
        {"reserved block type", reserved_block, 2, 0},
        {"block larger than allowed", oversized_block, 2, 0},
        {"not a zstd frame", "\x28\xB5\x2F\xFC\x00\x88" + stream.substr(0, 100), 2, 0},
        {"nothing after the signature", "", 2, 0},
        {"input position beyond its size", frame, 2, frame.size() + 1},
    };
}

class bad_stream : public ::testing::TestWithParam<bad_stream_case> {};

TEST_P(bad_stream, ends_with_the_decode_failure) {
    const bad_stream_case& c = GetParam();
    open_reader(c.input);
    payload_state.payload_input.pos = c.input_start;
    fake_outcome outcome = run_on_fake_world([&] {
        read_bytes(c.wanted);
        return 0;
    });
    EXPECT_TRUE(outcome.exited);
    EXPECT_FALSE(outcome.quick);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.stdout_text, decode_failure);
    EXPECT_EQ(outcome.stderr_text, "");
}

INSTANTIATE_TEST_SUITE_P(cases, bad_stream, ::testing::ValuesIn(bad_streams()), label_name());

}  // namespace

// The tests' support library: the hand-made archives are what an
// independent reader takes for well formed, that reader names the faults
// of damaged ones, and the files, scratch folders and host programs that
// every host test stands on behave as they say.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "payload/archive_format.h"
#include "tests/support/archive_builder.h"
#include "tests/support/archive_decoder.h"
#include "tests/support/files.h"
#include "tests/support/host_program.h"
#include "tests/support/label_name.h"
#include "tests/support/scratch.h"

namespace {

using namespace tovras_test;

// Both archive suites use this tree. The damage cases cut its stream by count, so the first name
// must keep its 8 characters. The empty file checks a size of 0, the third name has a character
// outside the basic plane and so a surrogate pair, and 300000 bytes are more than one zstd block
// can hold.
std::vector<payload_file> sample_tree() {
    return {
        {u"main.dll", patterned_bytes(1001, 1)},
        {u"empty", ""},
        {u"lib\\b\u00e4r\\\U0001F600.txt", "text"},
        {u"data\\big.bin", sample_bytes(300000, 2)},
    };
}

// ---------------------------------------------------------------- archives

struct frame_case {
    const char* label;
    // A plain function pointer, so the lambdas given for it may capture nothing.
    std::string (*make)(const std::string& stream);
};

std::ostream& operator<<(std::ostream& out, const frame_case& c) { return out << c.label; }

class built_archive : public ::testing::TestWithParam<frame_case> {};

// Whatever the frame's blocks are made of, the independent decoder must give back the same names,
// contents and offsets.
TEST_P(built_archive, reads_back_whole_with_its_trailer) {
    const std::vector<payload_file> files = sample_tree();
    const std::string frame = GetParam().make(record_stream(files));
    const std::string resource = archive_resource(frame);
    ASSERT_EQ(frame.substr(0, archive_frame_header_size),
              std::string(reinterpret_cast<const char*>(archive_frame_header), archive_frame_header_size));

    const decoded_archive archive = decode_archive(resource);
    EXPECT_EQ(archive.error, "");
    EXPECT_EQ(archive.frame_size, frame.size());
    // The trailer is 7 zero bytes and an 8-byte value, and that value counts every byte of the
    // resource before itself.
    EXPECT_EQ(archive.trailer_value, resource.size() - 8);
    // Stops the test on a wrong count, since the loop below indexes both lists by the same number.
    ASSERT_EQ(archive.entries.size(), files.size());
    size_t offset = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_TRUE(archive.entries[i].name == files[i].name) << i;
        EXPECT_EQ(archive.entries[i].content, files[i].content) << i;
        EXPECT_EQ(archive.entries[i].name_offset, offset) << i;
        // A record is its name in two-byte units with a terminating zero, the size field, then the
        // content. "main.dll" takes 2 * 9 + 8 + 1001 = 1027 bytes, so "empty" starts at 1027 and
        // the third name at 1027 + 12 + 8 = 1047.
        offset += 2 * (files[i].name.size() + 1) + archive_size_field_size + files[i].content.size();
    }
}

// Two frames that zstd compresses and two of stored blocks, all from the same stream. The lambdas
// give every maker one signature by fixing the level or the block size.
INSTANTIATE_TEST_SUITE_P(
    cases, built_archive,
    ::testing::Values(frame_case{"compressed", [](const std::string& s) { return compress_frame(s); }},
                      frame_case{"compressed_at_level_19", [](const std::string& s) { return compress_frame(s, 19); }},
                      frame_case{"raw_blocks_of_the_largest_size", [](const std::string& s) { return raw_block_frame(s); }},
                      frame_case{"raw_blocks_of_512_bytes", [](const std::string& s) { return raw_block_frame(s, 512); }}),
    label_name());

TEST(built_archive, frame_header_and_blocks_are_the_archives) {
    EXPECT_EQ(frame_header(), std::string(reinterpret_cast<const char*>(archive_frame_header), archive_frame_header_size));
    // The header ends with zstd's window descriptor, whose upper five bits hold the window log
    // less 10: 0x90 gives 18 + 10 = 28, one more than the archives' own log.
    EXPECT_EQ(static_cast<unsigned char>(frame_header(archive_window_log + 1).back()), 0x90);
    // 1000 bytes in blocks of 300: three full ones and the last of 100, an RLE block of 4 bytes behind none.
    const std::string frame = raw_block_frame(std::string(1000, 'r'), 300);
    // Each block has a 3-byte header, so starts lie 303 apart behind the 6-byte frame header. The
    // last block starts at 915 and ends at 915 + 3 + 100 = 1018, the size checked next.
    EXPECT_EQ(frame_block_offsets(frame), (std::vector<size_t>{6, 309, 612, 915}));
    EXPECT_EQ(frame.size(), 6 + 4 * 3 + 1000u);
    // Nine bytes make four two-byte units and half of a fifth, none of them zero, so the decoder
    // runs out of stream before the first name ends.
    const std::string rle = frame_header() + rle_block('x', 9, true);
    EXPECT_EQ(frame_block_offsets(rle), std::vector<size_t>{6});
    EXPECT_EQ(decode_archive(archive_resource(rle)).error, "the stream ends inside a name");  // "xxxxxxxxx" is no record
}

struct damage_case {
    const char* label;
    std::string resource;
    std::string error;  // exactly, or its beginning when `prefix`
    bool prefix = false;
};

std::ostream& operator<<(std::ostream& out, const damage_case& c) { return out << c.label; }

// Each case spoils one thing in an otherwise well-formed resource, so that the expected message
// can come from that fault alone.
std::vector<damage_case> damaged_archives() {
    const std::vector<payload_file> files = sample_tree();
    const std::string stream = record_stream(files);
    const std::string frame = compress_frame(stream);
    const std::string good = archive_resource(frame);
    std::string wrong_signature = good;
    wrong_signature[0] = 'X';
    std::string trailer_not_zero = good;
    // The fourth of the 7 zero bytes. The trailer keeps its length of 15, so the length check
    // passes and the content check has to find it.
    trailer_not_zero[archive_signature_size + frame.size() + 3] = '\1';
    // The cuts by count fall in the first record: 18 bytes of name and 3 of the size make 21, and
    // 18 + 8 + 10 = 36 ends ten bytes into the content. The frames around these shortened streams
    // are complete, so the fault is the stream's; only frame_cut_short loses the end of the frame
    // itself.
    return {
        {"wrong_signature", wrong_signature, "no signature"},
        {"trailer_one_byte_short", good.substr(0, good.size() - 1), "14 bytes follow the frame, not 15"},
        {"no_trailer", archive_resource(frame, false), "0 bytes follow the frame, not 15"},
        {"trailer_not_zero", trailer_not_zero, "the trailer does not begin with 7 zero bytes"},
        {"no_end_marker", archive_resource(compress_frame(record_stream(files, false))),
         "the stream ends inside a name"},
        {"bytes_after_the_end_marker", archive_resource(compress_frame(stream + "xy")), "2 bytes follow the end marker"},
        {"cut_inside_a_size", archive_resource(raw_block_frame(stream.substr(0, 2 * 9 + 3))),
         "the stream ends inside a size"},
        {"cut_inside_a_content", archive_resource(raw_block_frame(stream.substr(0, 2 * 9 + 8 + 10))),
         "the stream ends inside a content"},
        {"frame_cut_short", archive_resource(raw_block_frame(stream).substr(0, 1000), false), "the frame is cut short"},
        {"window_larger_than_the_archives",
         archive_resource(raw_block_frame(stream, archive_block_size_max, archive_window_log + 1)), "zstd: ", true},
    };
}

class damaged_archive : public ::testing::TestWithParam<damage_case> {};

TEST_P(damaged_archive, is_named_by_its_first_fault) {
    const damage_case& c = GetParam();
    const std::string error = decode_archive(c.resource).error;
    // Behind "zstd: " comes the library's own wording, so only the beginning is compared, and the
    // text must go on after it.
    if (c.prefix) {
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
        EXPECT_GT(error.size(), c.error.size());
    } else {
        EXPECT_EQ(error, c.error);
    }
}

// gtest calls damaged_archives() while it registers the tests, so the archive builders run here
// with no test current.
INSTANTIATE_TEST_SUITE_P(cases, damaged_archive, ::testing::ValuesIn(damaged_archives()), label_name());

// ---------------------------------------------------------------- files and scratch folders

TEST(scratch, gives_each_folder_of_a_test_its_own_and_removes_it) {
    // Declared outside the block, since the paths are still needed once both scratch objects are
    // gone.
    fs::path first_dir, second_dir;
    {
        scratch first;
        scratch second;
        first_dir = first.dir;
        second_dir = second.dir;
        EXPECT_NE(first_dir, second_dir);
        EXPECT_TRUE(fs::is_directory(first_dir) && fs::is_empty(first_dir));
        EXPECT_TRUE(fs::is_directory(second_dir) && fs::is_empty(second_dir));
        // The first folder takes the plain test name; the second finds it taken and gets "-2"
        // appended.
        EXPECT_EQ(first_dir.filename(), test_name());
        EXPECT_EQ(test_name(), "scratch.gives_each_folder_of_a_test_its_own_and_removes_it");
        // Leaves a file in a subfolder, so that the removal has to be recursive.
        write_file(first / "a" / "b.txt", "b");
        EXPECT_EQ(first / "a", first_dir / "a");
    }
    // The second folder goes first, while the shared parent still holds the first; the parent can
    // go only with the last one.
    EXPECT_FALSE(fs::exists(first_dir));
    EXPECT_FALSE(fs::exists(second_dir));
}

class scratch_fixture : public scratch_test {};

TEST_F(scratch_fixture, files_are_written_and_read_whole) {
    ASSERT_TRUE(fs::is_directory(dir) && fs::is_empty(dir));
    // The length is given because a plain literal would end at the zero byte, after "one". The
    // zero and the "\r\n" must come back unchanged.
    const std::string bytes("one\0two\r\n", 9);
    write_file(dir / "x" / "y" / "z.bin", bytes);  // its folders made on the way
    write_bytes(dir / "v.bin", std::vector<uint8_t>{0, 255, 7});
    write_text(dir / "x" / "t.txt", "text");
    EXPECT_EQ(read_file(dir / "x" / "y" / "z.bin"), bytes);
    EXPECT_EQ(read_bytes(dir / "v.bin"), (std::vector<uint8_t>{0, 255, 7}));
    EXPECT_EQ(read_text(dir / "x" / "t.txt"), "text");
    write_file(dir / "x" / "t.txt", "");  // truncated
    EXPECT_EQ(read_text(dir / "x" / "t.txt"), "");

    // files_below goes down the tree and names files only, with '/' between the parts; list_dir
    // stays at the top level and names folders too.
    EXPECT_EQ(files_below(dir), (std::vector<std::string>{"v.bin", "x/t.txt", "x/y/z.bin"}));
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"v.bin", "x"}));

    // A file that a run may not have left reads as nothing; the strict readers throw.
    EXPECT_EQ(read_file(dir / "missing"), "");
    EXPECT_THROW(read_bytes(dir / "missing"), std::runtime_error);
    EXPECT_THROW(read_text(dir / "missing"), std::runtime_error);
    EXPECT_THROW(write_file(dir / "v.bin" / "under_a_file", "x"), std::exception);
}

TEST(sample_bytes, are_the_same_for_a_seed_and_differ_between_seeds) {
    EXPECT_EQ(sample_bytes(5000, 3), sample_bytes(5000, 3));
    EXPECT_NE(sample_bytes(5000, 3), sample_bytes(5000, 4));
    EXPECT_EQ(sample_bytes(5000, 3).size(), 5000u);
    const std::string bytes = sample_bytes(777, 9);
    // The vector form must hold the same bytes as the string form for the same size and seed.
    EXPECT_EQ(sample_byte_vector(777, 9), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_EQ(patterned_bytes(300, 2), patterned_bytes(300, 2));
    EXPECT_NE(patterned_bytes(300, 2), patterned_bytes(300, 3));
}

// ---------------------------------------------------------------- host programs

TEST(host_program, gives_the_status_and_both_streams_apart) {
    // The shell's printf turns \0 into a zero byte, so the output is 7 bytes long and would be cut
    // if it were handled as a C string.
    run_result ran = run({"/bin/sh", "-c", "printf 'out\\0put'; printf err >&2; read line; exit 3"});
    EXPECT_EQ(ran.status, 3);
    EXPECT_EQ(ran.out, std::string("out\0put", 7));
    EXPECT_EQ(ran.err, "err");  // `read` met the end of /dev/null at once
    EXPECT_FALSE(ran.timed_out);

    // The shell kills itself; an end by a signal is given as 128 plus its number, here 137.
    EXPECT_EQ(run({"sh", "-c", "kill -9 $$"}).status, 128 + 9);  // a name found in PATH

    // A program that cannot start gives -1, which no exit status can be, and the reason in place
    // of its error output.
    ran = run({"/nonexistent/program"});
    EXPECT_EQ(ran.status, -1);
    EXPECT_EQ(ran.err, "cannot start /nonexistent/program");
}

TEST_F(scratch_fixture, a_program_gets_its_environment_and_folder) {
    // HOME prints as nothing because the given environment replaces the inherited one instead of
    // adding to it.
    run_result ran = run({"/bin/sh", "-c", "printf '%s|%s|' \"$ONE\" \"$HOME\"; pwd"}, {{"ONE=1"}, dir, 0});
    EXPECT_EQ(ran.status, 0) << ran.err;
    // pwd may print the path with its links resolved, and the temporary folder may lie behind one,
    // hence the canonical form.
    EXPECT_EQ(ran.out, "1||" + fs::canonical(dir).string() + "\n");
}

TEST(host_program, a_program_past_its_time_is_killed) {
    // With exec the sleep takes the shell's place, so the kill hits the sleeping process itself
    // and leaves no child behind.
    run_result ran = run({"/bin/sh", "-c", "exec sleep 60"}, {{}, {}, 1});
    EXPECT_TRUE(ran.timed_out);
    // The same status as any program killed by signal 9; only timed_out tells the two apart.
    EXPECT_EQ(ran.status, 128 + 9);
}

TEST(host_program, a_shell_command_gives_its_joined_output_and_status) {
    // A value that the command cannot return, so a status left unwritten would show.
    int status = -2;
    EXPECT_EQ(command_output("printf a; printf b >&2; exit 4", &status), "ab");
    EXPECT_EQ(status, 4);
    // Holds what a shell would split, expand or strip: spaces, both kinds of quotes, a variable,
    // backquotes and a final backslash. Split into several arguments, the word would also lose its
    // spaces, since printf repeats %s for each one.
    const std::string word = "it's a \"word\" with $HOME and `x` \\";
    EXPECT_EQ(command_output("printf %s " + shell_quoted(word)), word);
}

}  // namespace

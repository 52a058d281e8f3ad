// Extraction on the fake world: files byte for byte with the exact file
// calls, directories made deepest first and only when not known, and every
// failure with its exact message while what was written stays.
#include <gtest/gtest.h>

#include <map>

#include "paths/bounded_text.h"
#include "payload/extraction.h"
#include "payload/payload_state.h"
#include "state/launcher_state.h"
#include "tests/support/archive_builder.h"
#include "tests/support/payload_steps.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

// Four units long; the longest-chain test counts on that length when it builds its path.
const std::u16string target = u"C:\\t";
// ensure_directory and ensure_parent_directories record it as the table's first entry, so it heads
// the expected lists below although no test makes it.
const std::u16string home = u"C:\\Users\\user1";  // the fake's profile folder
const char decode_failure[] = "Error, couldn't decode attached data.\n";

// The resource in place as the run sequence finds it; target_dir exists.
void place_resource(const std::string& resource) {
    static std::string held;
    held = resource;
    payload_state.payload_data = reinterpret_cast<const uint8_t*>(held.data());
    payload_state.payload_size = held.size();
    copy_bounded(launcher_state.target_dir, target.c_str(), target_dir_capacity);
    world().directories.insert(target);
}

void place_archive(const std::vector<payload_file>& files) {
    place_resource(archive_resource(compress_frame(record_stream(files))));
}

// The reader positioned at one entry's size field, with output_path set.
void place_entry(const std::u16string& path, const std::string& content) {
    static std::string held;
    held = raw_block_frame(record_stream({{u"x", content}}, false).substr(4));
    open_payload(reinterpret_cast<const uint8_t*>(held.data()), held.size());
    copy_bounded(payload_state.output_path, path.c_str(), output_path_capacity);
}

// An outcome with exited false means extract_entry came back by itself; its failures end the run
// inside the call and never reach the return.
fake_outcome run_extract_entry() {
    return run_on_fake_world([] {
        extract_entry();
        return 0;
    });
}

fake_outcome run_unpack() {
    return run_on_fake_world([] {
        unpack_resource();
        return 0;
    });
}

// CreateFileW, WriteFile and CloseHandle in order, the handle shown as H.
std::vector<std::string> file_calls() {
    std::vector<std::string> out;
    // Taken by value because the handle is rewritten below, while the world's own record has to
    // stay as it is.
    for (std::string call : world().calls) {
        if (call.rfind("WriteFile(", 0) == 0 || call.rfind("CloseHandle(", 0) == 0) {
            size_t open = call.find('(');
            // The handle ends at the first comma or parenthesis after it, which serves both the
            // two-argument WriteFile and the one-argument CloseHandle. Its value may differ
            // between runs, so the expected lists could not name it.
            call = call.substr(0, open + 1) + "H" + call.substr(call.find_first_of(",)", open));
        } else if (call.rfind("CreateFileW(", 0) != 0) {
            continue;
        }
        out.push_back(call);
    }
    return out;
}

// ---------------------------------------------------------------- files

TEST(extraction, writes_the_content_in_pieces_of_the_copy_buffer) {
    // 70000 bytes are two full pieces of 32768 and a rest of 4464, so the loop runs through full
    // pieces and a short last one.
    std::string content = patterned_bytes(70000);
    world().directories.insert(target);
    place_entry(u"C:\\t\\lib.dll", content);
    fake_outcome outcome = run_extract_entry();
    ASSERT_FALSE(outcome.exited) << outcome.stdout_text << outcome.stderr_text;
    EXPECT_EQ(world().files[u"C:\\t\\lib.dll"], content);
    // GENERIC_WRITE, write sharing only, CREATE_ALWAYS, no flags; one write per piece.
    EXPECT_EQ(file_calls(), (std::vector<std::string>{"CreateFileW(C:\\t\\lib.dll, 0x40000000, 0x2, 2, 0x0)",
                                                      "WriteFile(H, 32768)", "WriteFile(H, 32768)",
                                                      "WriteFile(H, 4464)", "CloseHandle(H)"}));
    EXPECT_EQ(world().closed_handle_uses, 0);
}

// exists tells a missing file from an existing empty one, and writes is the exact number of
// WriteFile calls. An empty entry expects none: opening with CREATE_ALWAYS alone has to create or
// empty the file.
struct overwrite_case {
    const char* label;
    bool exists;
    std::string old_content;
    std::string new_content;
    size_t writes;
};

// googletest prints the case through this when a check fails, so the label shows in place of the
// object's bytes.
std::ostream& operator<<(std::ostream& out, const overwrite_case& c) { return out << c.label; }

class overwrite : public ::testing::TestWithParam<overwrite_case> {};

TEST_P(overwrite, leaves_exactly_the_entrys_content) {
    const overwrite_case& c = GetParam();
    world().directories.insert(target);
    if (c.exists) world().files[u"C:\\t\\f"] = c.old_content;
    place_entry(u"C:\\t\\f", c.new_content);
    fake_outcome outcome = run_extract_entry();
    ASSERT_FALSE(outcome.exited) << c.label;
    // Asserted before the content is read, because the subscript below would insert an empty
    // string for a missing file and so pass the empty entries without any file having been made.
    ASSERT_EQ(world().files.count(u"C:\\t\\f"), 1u) << c.label;
    EXPECT_EQ(world().files[u"C:\\t\\f"], c.new_content) << c.label;
    EXPECT_EQ(calls_named("WriteFile").size(), c.writes) << c.label;
    EXPECT_EQ(calls_named("CloseHandle").size(), 1u) << c.label;
}

// The 40000-byte file must end up as the 3 bytes of new, with no tail of the old content. 32768
// bytes fill one piece exactly and must not cause a second, empty write. The labels hold blanks,
// which googletest does not accept in a test name, so label_name() supplies the names.
INSTANTIATE_TEST_SUITE_P(
    cases, overwrite,
    ::testing::Values(overwrite_case{"an empty entry creates an empty file", false, "", "", 0},
                      overwrite_case{"an empty entry truncates an existing file", true, "old content", "", 0},
                      overwrite_case{"shorter content replaces a longer file", true, std::string(40000, 'o'), "new", 1},
                      overwrite_case{"exactly one piece", false, "", std::string(32768, 'p'), 1}),
    label_name());

struct open_failure_case {
    const char* label;
    std::u16string path;
    const char* call;  // the call scripted to fail, from its first on
    uint32_t error;
    std::string message;
};

std::ostream& operator<<(std::ostream& out, const open_failure_case& c) { return out << c.label; }

class open_failure : public ::testing::TestWithParam<open_failure_case> {};

// Refusing the file and refusing its directory end in the same message, which quotes output_path
// in full, so a maintainer who changes either path has to keep the other in step.
TEST_P(open_failure, names_output_path) {
    const open_failure_case& c = GetParam();
    world().directories.insert(target);
    // The last argument makes the failure permanent. With a single failure, the second attempt
    // that ensure_parent_directories makes at a directory could succeed and the entry would be
    // written.
    fail_call(c.call, 1, c.error, true);
    place_entry(c.path, "content");
    fake_outcome outcome = run_extract_entry();
    EXPECT_TRUE(outcome.exited) << c.label;
    // quick tells _exit from exit: this failure leaves through exit with status 2.
    EXPECT_FALSE(outcome.quick);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.stderr_text, c.message);
    EXPECT_EQ(outcome.stdout_text, "");
    EXPECT_TRUE(calls_named("WriteFile").empty());
}

// The message is UTF-8 whatever the path holds: the unit 00E9 becomes the bytes c3 a9, and the
// surrogate pair of U+1F600 becomes one sequence of four bytes.
INSTANTIATE_TEST_SUITE_P(
    cases, open_failure,
    ::testing::Values(
        open_failure_case{"refused by CreateFileW", u"C:\\t\\a\\f", "CreateFileW", 5,
                          "Error, failed to open 'C:\\t\\a\\f' for writing.\n"},
        open_failure_case{"its directory could not be made", u"C:\\t\\a\\f", "CreateDirectoryW", 5,
                          "Error, failed to open 'C:\\t\\a\\f' for writing.\n"},
        open_failure_case{"a name outside ASCII", u"C:\\t\u00e9\\\U0001F600", "CreateFileW", 5,
                          "Error, failed to open 'C:\\t\xc3\xa9\\\xf0\x9f\x98\x80' for writing.\n"}),
    label_name());

TEST(extraction, a_failed_write_is_the_write_failure_with_the_system_text) {
    std::string content = patterned_bytes(70000);
    world().directories.insert(target);
    // 70000 bytes need three writes and just the second fails. The first piece is thus on disk,
    // and a loop that went on regardless would show up as a third write.
    fail_call("WriteFile", 2, 112);
    place_entry(u"C:\\t\\f", content);
    fake_outcome outcome = run_extract_entry();
    EXPECT_TRUE(outcome.exited);
    EXPECT_FALSE(outcome.quick);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.stderr_text,
              "Error, couldn't unpack file to target path. ([Error 112] There is not enough space on the disk.)\n");
    EXPECT_EQ(outcome.stdout_text, "");
    // What was written stays; nothing further is written or closed.
    EXPECT_EQ(world().files[u"C:\\t\\f"], content.substr(0, 32768));
    // The three are CreateFileW, the write that succeeded and the one that was refused.
    EXPECT_EQ(file_calls().size(), 3u);
}

// ---------------------------------------------------------------- directories

TEST(extraction, a_profile_folder_that_cannot_be_had_is_the_expansion_failure) {
    world().directories.insert(target);
    fail_call("RegGetValueW", 1, 0);
    place_entry(u"C:\\t\\f", "content");
    fake_outcome outcome = run_extract_entry();
    EXPECT_TRUE(outcome.exited);
    // Unlike the other failures in these tests, this one leaves through _exit, and with status 3.
    EXPECT_TRUE(outcome.quick);
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(outcome.stderr_text, "Error, couldn't runtime expand spec '{HOME}'.\n");
    EXPECT_EQ(outcome.stdout_text, "");
    // At the first directory check, before any directory or file call.
    EXPECT_TRUE(directory_calls().empty());
    EXPECT_TRUE(calls_named("CreateFileW").empty());
}

// ---------------------------------------------------------------- whole archives

TEST(extraction, a_file_in_a_recorded_directory_needs_no_directory_call) {
    // Six files cost three calls: f1 makes a, f2 and f4 find it recorded, f3 makes b directly
    // because its parent exists, f5 asks for C:\t and records it, and f6 finds that entry.
    place_archive({{u"a\\f1", "1"}, {u"a\\f2", "2"}, {u"a\\b\\f3", "3"}, {u"a\\f4", "4"}, {u"f5", "5"}, {u"f6", "6"}});
    fake_outcome outcome = run_unpack();
    ASSERT_FALSE(outcome.exited) << outcome.stdout_text << outcome.stderr_text;
    // target_dir itself only when a file sits in it: it exists, and is recorded.
    EXPECT_EQ(directory_calls(), (std::vector<std::string>{"C:\\t\\a", "C:\\t\\a\\b", "C:\\t"}));
    EXPECT_EQ(world().files.size(), 6u);
}

TEST(extraction, a_directory_differing_only_in_case_is_recorded_again) {
    // The table compares names unit by unit, so Dir, dir and DIR each miss the earlier entries. On
    // a system that ignores case this costs one more call and one more entry per spelling, and the
    // files still arrive.
    place_archive({{u"Dir\\f1", "1"}, {u"dir\\f2", "2"}, {u"DIR\\f3", "3"}});
    fake_outcome outcome = run_unpack();
    ASSERT_FALSE(outcome.exited) << outcome.stdout_text << outcome.stderr_text;
    // The second form meets ERROR_ALREADY_EXISTS, which counts as made.
    EXPECT_EQ(directory_calls(), (std::vector<std::string>{"C:\\t\\Dir", "C:\\t\\dir", "C:\\t\\DIR"}));
    EXPECT_EQ(recorded_directories(), (std::vector<std::u16string>{home, u"C:\\t\\Dir", u"C:\\t\\dir", u"C:\\t\\DIR"}));
    EXPECT_EQ(world().files[u"C:\\t\\dir\\f2"], "2");
    EXPECT_EQ(world().files[u"C:\\t\\DIR\\f3"], "3");
}

// The order and sizes matter to broken_archives(), which counts complete files from the front.
// big.bin spans more than five windows of 131072 bytes, the last file is one byte longer than a
// copy piece, and the names include units outside ASCII and a surrogate pair. Adding or moving an
// entry means checking those counts again.
std::vector<payload_file> mixed_tree() {
    return {
        {u"main.dll", patterned_bytes(1001, 1)},  // odd sizes put later names at odd offsets
        {u"empty", ""},
        {u"lib\\b\u00e4r\\\u6f22\u5b57.txt", "text"},
        {u"lib\\\U0001F600\\big.bin", patterned_bytes(5 * 131072 + 3, 2)},
        {u"lib\\b\u00e4r\\zero", ""},
        {u"data\\x\\y\\z\\deep.dat", std::string(100000, 'z')},
        {u"data\\x\\odd", patterned_bytes(32769, 3)},
    };
}

struct trailer_case {
    const char* label;
    bool replaced;
};

std::ostream& operator<<(std::ostream& out, const trailer_case& c) { return out << c.label; }

class whole_archive : public ::testing::TestWithParam<trailer_case> {};

TEST_P(whole_archive, unpacks_byte_for_byte_without_reading_the_trailer) {
    std::vector<payload_file> files = mixed_tree();
    std::string resource = archive_resource(compress_frame(record_stream(files), 19));
    if (GetParam().replaced) resource.replace(resource.size() - 15, 15, std::string(15, '\xA5'));
    place_resource(resource);
    fake_outcome outcome = run_on_fake_world([] {
        unpack_resource();
        return 0;
    });
    ASSERT_FALSE(outcome.exited) << outcome.stdout_text << outcome.stderr_text;
    std::map<std::u16string, std::string> expected;
    for (const payload_file& file : files) expected[target + u"\\" + file.name] = file.content;
    std::map<std::u16string, std::string> unpacked(world().files.begin(), world().files.end());
    EXPECT_EQ(unpacked, expected);
    EXPECT_EQ(std::u16string(payload_state.main_entry_path), u"C:\\t\\main.dll");
    EXPECT_EQ(payload_state.payload_input.size - payload_state.payload_input.pos, 15u);
    EXPECT_EQ(payload_state.decoder, nullptr);
    EXPECT_EQ(world().heap_blocks, payload_state.created_dirs_count);  // only the table is left on the heap
}

INSTANTIATE_TEST_SUITE_P(cases, whole_archive,
                         ::testing::Values(trailer_case{"trailer", false}, trailer_case{"replaced_trailer", true}),
                         label_name());

// complete counts from the front of mixed_tree(), so when partly_written is set the file at that
// index is the one the failure interrupted.
struct broken_archive_case {
    const char* label;
    std::string resource;
    size_t complete;       // files of mixed_tree() written in full
    bool partly_written;   // the next one stays partly written
};

std::ostream& operator<<(std::ostream& out, const broken_archive_case& c) { return out << c.label; }

std::vector<broken_archive_case> broken_archives() {
    std::vector<payload_file> files = mixed_tree();
    std::string stream = record_stream(files);
    std::string without_end = record_stream(files, false);
    // Three files lie whole in the first window and the fourth begins there;
    // the third block is damaged in its type. The decoder reads one block
    // ahead of a full window, so it meets the damage at the second refill.
    std::string damaged = raw_block_frame(stream.substr(0, 2 * 131072 + 1000));
    // The offset passes 6 bytes ahead of the first block and two blocks of 3 header bytes and
    // 131072 content bytes each, arriving at 262156, the first header byte of the third block. The
    // mask sets both bits of its type.
    damaged[6 + 2 * (3 + 131072)] |= 0x06;
    // This frame is intact and decodes to its end, so all seven files are complete; the failure
    // comes when the next record is wanted and the data has run out.
    std::string frame = compress_frame(without_end);
    // Stored blocks keep the content uncompressed, so cutting 50 bytes from the end falls inside
    // the last file's 32769 bytes and leaves the six before it whole.
    std::string raw = raw_block_frame(without_end);
    return {
        {"damaged block", archive_resource(damaged), 3, true},
        {"no end marker, trailer behind", archive_resource(frame), files.size(), false},
        {"no end marker, nothing behind", archive_resource(frame, false), files.size(), false},
        {"cut inside the last block", archive_resource(raw.substr(0, raw.size() - 50), false), files.size() - 1,
         true},
    };
}

class broken_archive : public ::testing::TestWithParam<broken_archive_case> {};

// A decode failure undoes nothing: files finished before the damage keep their full content, and
// the message goes to stdout while stderr stays empty.
TEST_P(broken_archive, ends_with_the_decode_failure_keeping_what_was_written) {
    const broken_archive_case& c = GetParam();
    std::vector<payload_file> files = mixed_tree();
    place_resource(c.resource);
    fake_outcome outcome = run_unpack();
    EXPECT_TRUE(outcome.exited) << c.label;
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.stdout_text, decode_failure);
    EXPECT_EQ(outcome.stderr_text, "");
    for (size_t i = 0; i < c.complete; ++i)
        EXPECT_EQ(world().files[target + u"\\" + files[i].name], files[i].content) << c.label << " file " << i;
    if (c.partly_written) {
        const std::string& partial = world().files[target + u"\\" + files[c.complete].name];
        // No exact length is fixed, since that depends on how far decoding got. What is there must
        // be shorter than the entry and match its beginning, so no wrong byte may reach the file.
        EXPECT_LT(partial.size(), files[c.complete].content.size());
        EXPECT_EQ(partial, files[c.complete].content.substr(0, partial.size()));
    }
}

// ValuesIn takes the vector because these resources are computed at run time, when googletest sets
// up the suite and before a test body has run.
INSTANTIATE_TEST_SUITE_P(cases, broken_archive, ::testing::ValuesIn(broken_archives()), label_name());

}  // namespace

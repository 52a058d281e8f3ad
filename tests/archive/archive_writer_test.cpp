// The archive writer's resource read back: the frame header, the records,
// the trailer, and the files and settings it refuses without leaving output.
#include <gtest/gtest.h>

#include <cstdio>   // std::tmpfile, std::fread
#include <fstream>  // std::ofstream

#include "archive/archive_writer.h"
#include "archive/unicode.h"
#include "payload/archive_format.h"
#include "tests/archive/archive_test_support.h"
#include "tests/support/archive_decoder.h"
#include "tests/support/files.h"
#include "tests/support/label_name.h"
#include "tests/support/scratch.h"

namespace {

using tovras::archive_entry;
using tovras::archive_settings;
using namespace tovras_test;

// Keeps sources in "src" and the archive in "out", so a listing of "out" shows only what the
// writer left there, temporary files included.
class archive_writer : public scratch_test {
protected:
    // This override hides the base's SetUp, so the base's is called by hand, and first, before dir
    // is used.
    void SetUp() override {
        scratch_test::SetUp();
        std::filesystem::create_directories(dir / "out");
    }

    // Creates the source and answers its path, ready to stand in an entry. The file name is
    // independent of the entry name, so an entry with é in its name can read a plainly named file.
    std::filesystem::path source(const std::string& file, const std::string& bytes) {
        const std::filesystem::path path = dir / "src" / file;
        write_file(path, bytes);
        return path;
    }

    // One path for the whole test: a second write replaces the first archive, so a test that
    // compares two must read the first before it writes again.
    std::filesystem::path output() const { return dir / "out" / "archive.bin"; }

    // Answers the outcome of writing `entries` to output().
    std::string write(const std::vector<archive_entry>& entries, const archive_settings& settings,
                      uint64_t* bytes_written = nullptr) {
        // A null bytes_written is passed on as it is, for tests that do not ask for the count.
        return outcome(tovras::write_archive_file(entries, settings, output(), bytes_written));
    }
};

// Sets the level unchecked and leaves the other settings at their defaults, so a level out of
// range reaches the writer, which has to refuse it.
archive_settings at_level(int level) {
    archive_settings settings;
    settings.level = level;
    return settings;
}

struct header_case {
    const char* label;
    size_t size;
    int level;
};

void PrintTo(const header_case& c, std::ostream* os) { *os << c.label; }

// The signature, then the frame header that the launcher's decoder expects.
std::string expected_start() {
    // Both parts are built with explicit lengths, so a zero byte in them would not end the string
    // early.
    return std::string(archive_signature, archive_signature_size) +
           std::string(reinterpret_cast<const char*>(archive_frame_header), archive_frame_header_size);
}

class frame_header : public archive_writer, public ::testing::WithParamInterface<header_case> {};

// zstd shrinks the window when it learns the input size, and the launcher's
// decoder is built for exactly this header: no size, the archive's window log.
TEST_P(frame_header, has_no_content_size_and_a_window_of_2_to_the_27) {
    const header_case& c = GetParam();
    // The content has to survive as well: a correct header in front of a frame that does not
    // decode would be worthless.
    const std::string content = sample_bytes(c.size, 7);
    ASSERT_EQ(write({{"main.dll", source("main.dll", content)}}, at_level(c.level)), "");
    const std::string resource = read_file(output());
    // If the resource is too short, substr answers what there is and the comparison fails without
    // an exception.
    EXPECT_EQ(resource.substr(0, expected_start().size()), expected_start());
    const decoded_archive archive = decode_archive(resource);
    ASSERT_EQ(archive.error, "");
    ASSERT_EQ(archive.entries.size(), 1u);
    // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of content.
    EXPECT_TRUE(archive.entries[0].content == content);
}

// All sizes lie far below the window of 2^27 bytes (128 MiB), which is where zstd would pick a
// smaller one if it knew the size. The high levels are included because the level also selects
// zstd's parameters.
INSTANTIATE_TEST_SUITE_P(sizes, frame_header,
                         ::testing::Values(header_case{"empty", 0, 3}, header_case{"tiny", 5, 3},
                                           header_case{"tiny_level_19", 5, 19}, header_case{"tiny_level_22", 5, 22},
                                           header_case{"one_piece", 128 * 1024, 3},
                                           header_case{"two_mib", 2 * 1024 * 1024, 3},
                                           header_case{"five_mib", 5 * 1024 * 1024 + 3, 1},
                                           header_case{"three_mib_level_19", 3 * 1024 * 1024, 19}),
                         label_name());

// Follows four entries through writer and decoder, and also checks where the records lie, which a
// comparison of names and contents alone would not show.
TEST_F(archive_writer, round_trip_keeps_names_as_utf16_and_contents_unchanged) {
    // 300001 is 2 * 131072 + 37857, so the third piece is a partial one.
    const std::string big = sample_bytes(300001, 1);  // more than two pieces of 128 KiB
    const std::vector<archive_entry> entries = {
        {"app.dll", source("app.dll", "MZ!")},
        {"empty.txt", source("empty.txt", "")},
        {"data\\\xC3\xA9\\\xF0\x9D\x84\x9E.bin", source("clef.bin", big)},  // é, U+1D11E
        {"lib\\x", source("x", "12345")},
    };
    uint64_t bytes_written = 0;
    ASSERT_EQ(write(entries, at_level(3), &bytes_written), "");
    const std::string resource = read_file(output());
    EXPECT_EQ(bytes_written, resource.size());

    const decoded_archive archive = decode_archive(resource);
    ASSERT_EQ(archive.error, "");
    // The trailer's value counts everything in the resource except the size field itself.
    EXPECT_EQ(archive.trailer_value, resource.size() - archive_size_field_size);
    // Signature, frame and trailer add up to the whole resource, so there are no stray bytes
    // between or after them.
    EXPECT_EQ(archive_signature_size + archive.frame_size + archive_trailer_size, resource.size());
    ASSERT_EQ(archive.entries.size(), 4u);

    const std::u16string clef_name = std::u16string(u"data\\\u00E9\\") + char16_t(0xD834) + char16_t(0xDD1E) + u".bin";
    EXPECT_EQ(archive.entries[0].name, u"app.dll");
    EXPECT_EQ(archive.entries[1].name, u"empty.txt");
    EXPECT_EQ(archive.entries[2].name, clef_name);
    EXPECT_EQ(archive.entries[3].name, u"lib\\x");
    EXPECT_EQ(archive.entries[0].content, "MZ!");
    EXPECT_EQ(archive.entries[1].content, "");
    EXPECT_TRUE(archive.entries[2].content == big);
    EXPECT_EQ(archive.entries[3].content, "12345");

    // 16 name bytes, the size field and 3 content bytes put the second
    // record at an odd offset; the empty entry's size is followed by the
    // next name.
    const size_t second = 2 * (7 + 1) + archive_size_field_size + 3;
    EXPECT_EQ(archive.entries[1].name_offset, second);
    // "empty.txt" is 9 units and a terminator, 20 bytes, then the size field. No content follows,
    // so the third name starts right there.
    EXPECT_EQ(archive.entries[2].name_offset, second + 2 * (9 + 1) + archive_size_field_size);
}

// An empty list is a success, not a failure, and must still decode as a complete archive.
TEST_F(archive_writer, no_entries_give_a_stream_of_only_the_end_marker) {
    ASSERT_EQ(write({}, at_level(3)), "");
    const decoded_archive archive = decode_archive(read_file(output()));
    EXPECT_EQ(archive.error, "");
    EXPECT_TRUE(archive.entries.empty());
}

// Three ways to the same bytes: a file with default settings, a file with four workers, and a
// stream through write_archive.
TEST_F(archive_writer, output_does_not_depend_on_the_worker_count_or_the_writing_call) {
    const std::vector<archive_entry> entries = {
        {"main.dll", source("main.dll", sample_bytes(3 * 1024 * 1024, 2))},
        {"data\\a.bin", source("a.bin", sample_bytes(2 * 1024 * 1024 + 1, 3))},
        {"data\\b.bin", source("b.bin", sample_bytes(1024 * 1024, 4))},
    };
    archive_settings settings = at_level(3);
    ASSERT_EQ(write(entries, settings), "");
    // Read at once, because the next write goes to the same path.
    const std::string one_worker = read_file(output());

    settings.workers = 4;
    ASSERT_EQ(write(entries, settings), "");
    EXPECT_TRUE(read_file(output()) == one_worker);

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    uint64_t bytes_written = 0;
    EXPECT_EQ(outcome(tovras::write_archive(entries, settings, file, &bytes_written)), "");
    // Sized by the reported count. If the count is too high, fread comes back short of it; if it
    // is too low, fewer bytes are read than one_worker holds. Either way a comparison below fails.
    std::string streamed(bytes_written, '\0');
    // Goes back to the start; C also demands a repositioning between writing to a stream and
    // reading from it.
    std::rewind(file);
    EXPECT_EQ(std::fread(streamed.data(), 1, streamed.size(), file), one_worker.size());
    std::fclose(file);
    EXPECT_TRUE(streamed == one_worker);
}

// Beyond one compression job (32 MiB) the workers split the input: the
// bytes must still not depend on how many there are, and the frame must be
// the one frame with the header the launcher expects.
TEST_F(archive_writer, an_archive_of_several_jobs_does_not_depend_on_the_worker_count) {
    // 72 MiB and 5 bytes fill two jobs of 32 MiB and part of a third, so several workers really
    // have something to share.
    const std::string content = sample_bytes(72 * 1024 * 1024 + 5, 9);
    const std::vector<archive_entry> entries = {
        {"main.dll", source("main.dll", content.substr(0, 1024))},
        {"data\\big.bin", source("big.bin", content)},
    };
    archive_settings settings = at_level(1);
    std::string first;
    for (unsigned workers : {1u, 3u, 8u}) {
        settings.workers = workers;
        ASSERT_EQ(write(entries, settings), "");
        const std::string resource = read_file(output());
        // An empty `first` marks the first round. This works because a successful write gives at
        // least the signature. Only that round is decoded, since the later ones must equal it byte
        // for byte.
        if (first.empty()) {
            first = resource;
            EXPECT_EQ(resource.substr(0, expected_start().size()), expected_start());
            const decoded_archive archive = decode_archive(resource);
            ASSERT_EQ(archive.error, "");
            ASSERT_EQ(archive.entries.size(), 2u);
            EXPECT_TRUE(archive.entries[1].content == content);
        } else {
            EXPECT_TRUE(resource == first) << workers << " workers wrote other bytes than 1";
        }
    }
}

// The contents are 400000 and 2 bytes, hence the total of 400002. The first file spans four pieces
// of 128 KiB, which leaves room for a report before it is finished.
TEST_F(archive_writer, progress_counts_files_and_bytes_up_to_the_totals) {
    const std::vector<archive_entry> entries = {
        {"main.dll", source("main.dll", sample_bytes(400000, 5))},
        {"b", source("b", "bb")},
    };
    archive_settings settings = at_level(3);
    std::vector<tovras::archive_progress> seen;
    settings.on_progress = [&](const tovras::archive_progress& p) { seen.push_back(p); };
    uint64_t bytes_written = 0;
    ASSERT_EQ(write(entries, settings, &bytes_written), "");
    ASSERT_FALSE(seen.empty());
    // Reported while the first file is still being read, not only at its end.
    EXPECT_EQ(seen.front().files_done, 0u);
    EXPECT_GT(seen.front().bytes_done, 0u);
    // The totals must be right from the first report on, so the sizes have to be known before the
    // reading starts.
    for (const auto& p : seen) {
        EXPECT_EQ(p.files_total, 2u);
        EXPECT_EQ(p.bytes_total, 400002u);
    }
    EXPECT_EQ(seen.back().files_done, 2u);
    EXPECT_EQ(seen.back().bytes_done, 400002u);
    // The last report comes when the output is complete: its byte count equals the one the call
    // hands back.
    EXPECT_EQ(seen.back().bytes_out, bytes_written);
}

// The first two are in place before the writer starts; the other two are brought about by the
// progress callback while the file is being read.
enum class file_fault { missing, directory, shrinks, grows };

struct file_fault_case {
    const char* label;
    file_fault fault;
    const char* before;  // the outcome around the path
    const char* after;
};

void PrintTo(const file_fault_case& c, std::ostream* os) { *os << c.label; }

class file_refusal : public archive_writer, public ::testing::WithParamInterface<file_fault_case> {};

// A source that cannot be carried whole ends the writing and leaves the
// previous output as it was, with no temporary file beside it.
TEST_P(file_refusal, names_the_file_and_keeps_the_old_output) {
    const file_fault_case& c = GetParam();
    write_file(output(), "old archive");
    const std::filesystem::path good = source("good.dll", "MZ");
    const std::filesystem::path bad = dir / "src" / "bad.bin";
    if (c.fault == file_fault::directory) std::filesystem::create_directories(bad);
    // 400000 bytes are more than one piece of 128 KiB, so a report can arrive while part of the
    // file is still unread. For the missing case nothing is created.
    if (c.fault == file_fault::shrinks || c.fault == file_fault::grows) write_file(bad, sample_bytes(400000, 6));

    archive_settings settings = at_level(3);
    bool changed = false;
    settings.on_progress = [&](const tovras::archive_progress& p) {
        // good.dll has 2 bytes, so one file done and more than 2 bytes read means that bad.bin is
        // under way. The flag makes the change happen once.
        if (changed || p.files_done != 1 || p.bytes_done <= 2) return;
        changed = true;  // in the middle of bad.bin
        if (c.fault == file_fault::shrinks) write_file(bad, "short");
        if (c.fault == file_fault::grows) std::ofstream(bad, std::ios::binary | std::ios::app) << "more";
    };
    EXPECT_EQ(write({{"good.dll", good}, {"bad.bin", bad}}, settings), c.before + bad.string() + c.after);
    if (c.fault == file_fault::shrinks || c.fault == file_fault::grows) {
        // Shows that the callback did hit bad.bin midway and that the refusal is the one meant.
        EXPECT_TRUE(changed);
    }
    EXPECT_EQ(read_file(output()), "old archive");
    // A temporary file left behind would appear as a second name in this list.
    EXPECT_EQ(files_below(dir / "out"), std::vector<std::string>{"archive.bin"});
}

INSTANTIATE_TEST_SUITE_P(
    cases, file_refusal,
    ::testing::Values(
        file_fault_case{"missing", file_fault::missing, "input: cannot read ", " (No such file or directory)"},
        file_fault_case{"directory", file_fault::directory, "input: cannot read ", " (not a regular file)"},
        file_fault_case{"shrinks", file_fault::shrinks, "input: ", " changed size while being read"},
        file_fault_case{"grows", file_fault::grows, "input: ", " changed size while being read"}),
    label_name());

// A caller that has read or measured a file already: its content is written
// as given, its file never read (here it is gone), and a planned size is the
// record's, so a file that has another size by now is refused.
TEST_F(archive_writer, takes_an_entrys_content_and_planned_size_as_given) {
    const std::vector<uint8_t> checked = {'M', 'Z', 1, 2, 3};
    archive_entry read_before{"main.dll", dir / "src" / "gone.dll"};
    // `content` is a pointer, so `checked` has to live until the write is over.
    read_before.content = &checked;
    archive_entry measured{"data.bin", source("data.bin", "12345")};
    measured.size = 5;
    ASSERT_EQ(write({read_before, measured}, at_level(3)), "");
    const decoded_archive archive = decode_archive(read_file(output()));
    ASSERT_EQ(archive.error, "");
    ASSERT_EQ(archive.entries.size(), 2u);
    // The length is given because the text ends in control bytes written as octal escapes; the
    // five bytes are 'M', 'Z', 1, 2, 3.
    EXPECT_TRUE(archive.entries[0].content == std::string("MZ\1\2\3", 5));
    EXPECT_TRUE(archive.entries[1].content == "12345");

    write_file(output(), "old archive");
    // One below and one above the true size of 5, so both a file that is longer than planned and
    // one that is shorter are refused.
    for (const uint64_t planned : {4u, 6u}) {
        measured.size = planned;
        EXPECT_EQ(write({read_before, measured}, at_level(3)),
                  "input: " + measured.source.string() + " changed size while being read")
            << planned;
        EXPECT_EQ(read_file(output()), "old archive");
        EXPECT_EQ(files_below(dir / "out"), std::vector<std::string>{"archive.bin"});
    }
}

TEST_F(archive_writer, output_in_a_missing_directory_creates_nothing) {
    const std::filesystem::path target = dir / "nowhere" / "archive.bin";
    // Calls the writer directly, since write() goes to output(), whose directory exists.
    EXPECT_EQ(outcome(tovras::write_archive_file({{"main.dll", source("main.dll", "MZ")}}, at_level(3), target)),
              "output: cannot write " + tovras::quote_path(target) + ": No such file or directory");
    // The writer does not create the parent directory on its own.
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

// A full stream, so that a failed write shows; an unbuffered one, so that
// the first write fails.
struct full_stream {
    // On Linux, opening /dev/full succeeds and writing to it fails with "No space left on device".
    // Where the device does not exist `file` stays null, which the test asserts against.
    std::FILE* file = std::fopen("/dev/full", "wb");
    full_stream() {
        if (file != nullptr) std::setvbuf(file, nullptr, _IONBF, 0);
    }
    // fclose must not be given a null pointer, so a failed open is passed over.
    ~full_stream() {
        if (file != nullptr) std::fclose(file);
    }
};

TEST_F(archive_writer, a_stream_that_cannot_be_written_is_the_output_failure_with_the_system_reason) {
    full_stream out;
    ASSERT_NE(out.file, nullptr) << "no /dev/full";
    // The text holds the system's reason without a path, since the writer is given only a stream.
    EXPECT_EQ(outcome(tovras::write_archive({{"main.dll", source("main.dll", "MZ")}}, at_level(3), out.file)),
              "output: No space left on device");
}

struct level_case {
    const char* label;
    int level;
};

void PrintTo(const level_case& c, std::ostream* os) { *os << c.label; }

class level_refusal : public archive_writer, public ::testing::WithParamInterface<level_case> {};

// The source is readable and the name valid, so the level is the only thing left to refuse.
TEST_P(level_refusal, is_the_settings_failure_and_writes_nothing) {
    const int level = GetParam().level;
    EXPECT_EQ(write({{"main.dll", source("main.dll", "MZ")}}, at_level(level)),
              "settings: compression level " + std::to_string(level) + " is not between 1 and 22");
    EXPECT_TRUE(files_below(dir / "out").empty());
}

// 0 and 23 lie just outside the range. zstd itself takes 0 for its default level and accepts
// negative ones, so the refusal has to come from the writer's own check.
INSTANTIATE_TEST_SUITE_P(outside_1_to_22, level_refusal,
                         ::testing::Values(level_case{"zero", 0}, level_case{"above_22", 23},
                                           level_case{"negative", -1}),
                         label_name());

}  // namespace

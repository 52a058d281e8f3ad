// tovras-pack --verify: a packed folder is whole; each fault of a hand-made
// archive is told with the offset where it lies. The hand-made frames are
// of raw blocks, so that every offset can be counted: the signature (3) and
// the frame header (6) end at 9, each block is its 3-byte header and its
// bytes.
#include <gtest/gtest.h>

#include "pack_app.h"
#include "payload/archive_format.h"
#include "test_support.h"
#include "tests/support/archive_builder.h"
#include "tests/support/label_name.h"

using namespace tovras_test;

namespace {

// 3 + 6 = 9, the offset of the first block header in the archive.
constexpr size_t frame_start = archive_signature_size + archive_frame_header_size;

TEST(verify, a_packed_folder_is_whole) {
    scratch s;
    make_app(s / "app");
    ASSERT_EQ(pack(pack_args(s / "app", s / "app.exe", {"--quiet", "--level", "3"})).status, 0);
    const run_result r = pack({"--verify", (s / "app.exe").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // A bare "ok" also shows that the packer wrote a seal, as an archive without one gets a remark
    // after it.
    EXPECT_EQ(r.out, (s / "app.exe").string() + ": ok\n");
    EXPECT_EQ(r.err, "");
}

// Both an error and a fault exit with 1; the stream tells them apart. An error goes to standard
// error and leaves standard output empty, a fault the reverse.
TEST(verify, a_file_without_an_archive_is_an_error_not_a_fault) {
    const run_result r = pack({"--verify", fixture("fixture_app.exe").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tovras-pack: error: " + fixture("fixture_app.exe").string() + ": holds no archive (no resource RT_RCDATA " +
                         std::to_string(archive_resource_id) + ")\n");
}

// The sizes below follow from these names and contents. A name takes 2 bytes per UTF-16 unit, so
// app.dll has 14 bytes of name and 2 of content, and data\a.txt has 20 and 6. Each record has 10
// bytes more: 26 and 36. A change here shifts the offsets expected in the cases.
const std::vector<payload_file> two_files = {{u"app.dll", "MZ"}, {u"data\\a.txt", "abcdef"}};
// The records of two_files: 26 bytes for app.dll, 36 for data\a.txt, 2 of the end marker.
constexpr size_t first_record = 26, records = 64;
// Where a frame of one raw block of `count` bytes ends.
std::string end_of_one_block(size_t count) { return std::to_string(frame_start + 3 + count); }

std::string raw_archive(const std::string& records) { return archive_resource(raw_block_frame(records)); }

// Raw blocks of 16 bytes, the second replaced by a compressed block whose
// one sequence has no bits: it lies at 9 + 19.
std::string damaged_second_block() {
    // The 64 bytes of records make four blocks of 16.
    const std::string frame = raw_block_frame(record_stream(two_files), 16);
    // Block headers are little-endian: bit 0 marks the last block, bits 1 and 2 hold the type and
    // the rest the size. 0x1C is 11100 in binary: not last, type 2, size 3.
    const std::string damaged = std::string("\x1C\x00\x00", 3) +  // type 2 (compressed), 3 bytes, not last
                                std::string("\x00\x01\x00", 3);    // no literals, 1 sequence, predefined tables
    // Offsets into the frame lack the 3 bytes of the signature. The frame header and the first
    // block stay, the second block is left out and the blocks after it follow unchanged, so the
    // damage lies at 3 + 6 + 19 = 28.
    return archive_resource(frame.substr(0, 6 + 19) + damaged + frame.substr(6 + 2 * 19));
}

struct fault_case {
    const char* label;
    // Builds the whole archive resource, signature and trailer included, unless the case is about
    // their absence.
    std::string (*resource)();
    std::string fault;  // after "fault at offset "
};

void PrintTo(const fault_case& c, std::ostream* os) { *os << c.label; }

class verify_fault : public ::testing::TestWithParam<fault_case> {};

// Packs the damaged resource into the fixture without a seal, so the fault has to be found in the
// archive itself. The offset told is counted from the start of the archive, not of the executable.
TEST_P(verify_fault, is_told_with_its_offset) {
    scratch s;
    const std::string resource = GetParam().resource();
    pack_with_archive_bytes(fixture("fixture_app.exe"), std::vector<uint8_t>(resource.begin(), resource.end()),
                            s / "damaged.exe");
    const run_result r = pack({"--verify", (s / "damaged.exe").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, (s / "damaged.exe").string() + ": fault at offset " + GetParam().fault + "\n");
    EXPECT_EQ(r.err, "");
}

// The cases go through the archive from front to back: signature, frame header, blocks, records,
// trailer, then names. A wrong frame header is told at its first differing byte, 7 for the
// descriptor and 8 for the window. Faults of decoded records carry the offset of their block,
// since decoded bytes have no place of their own in the archive; a frame that ends too early is
// told at its end, such as 9 + 3 + 58 = 70 for cut_inside_a_content.
INSTANTIATE_TEST_SUITE_P(
    archives, verify_fault,
    ::testing::Values(
        fault_case{"other_signature",
                   [] { return "JOX" + raw_block_frame(record_stream(two_files)); },
                   "0 of the archive: it does not start with the signature JOR"},
        fault_case{"smaller_window",
                   [] { return archive_resource(raw_block_frame(record_stream(two_files), 512, 26)); },
                   "8 of the archive: the frame header is 28 B5 2F FD 00 80, not 28 B5 2F FD 00 88"},
        fault_case{"with_a_checksum",
                   [] {
                       std::string resource = raw_archive(record_stream(two_files));
                       // The frame header starts with a 4-byte magic number, so the descriptor is
                       // at 3 + 4 = 7, the offset in the expected fault.
                       resource[archive_signature_size + 4] = 0x04;  // the descriptor's checksum flag
                       return resource;
                   },
                   "7 of the archive: the frame header is 28 B5 2F FD 04 88, not 28 B5 2F FD 00 88"},
        // Blocks of 16 bytes, 19 with their headers: the third, at 9 + 2 * 19,
        // lacks 11 of its bytes.
        fault_case{"truncated_stream",
                   [] {
                       return std::string(archive_signature) +
                              raw_block_frame(record_stream(two_files), 16).substr(0, 6 + 2 * 19 + 3 + 5);
                   },
                   "47 of the archive: the archive ends inside block 3 (11 of its 16 bytes missing)"},
        fault_case{"cut_between_blocks",
                   [] {
                       return std::string(archive_signature) +
                              raw_block_frame(record_stream(two_files), 16).substr(0, 6 + 19);
                   },
                   "28 of the archive: the archive ends before the header of block 2"},
        fault_case{"damaged_block", damaged_second_block,
                   "28 of the archive: block 2 cannot be decoded (Data corruption detected)"},
        fault_case{"reserved_block_type",
                   [] { return archive_resource(frame_header() + std::string("\x07\x00\x00", 3)); },
                   "9 of the archive: block 1 has the reserved block type 3"},
        fault_case{"oversized_block",
                   [] { return archive_resource(frame_header() + raw_block_header(archive_block_size_max + 1, true)); },
                   "9 of the archive: block 1 holds 131073 bytes, more than a block's 131072"},
        fault_case{"missing_end_marker",
                   [] { return raw_archive(record_stream(two_files, false)); },
                   end_of_one_block(records - 2) + " of the archive: the frame ends without the end marker"},
        fault_case{"cut_inside_a_content",
                   [] { return raw_archive(record_stream(two_files, false).substr(0, records - 2 - 4)); },
                   end_of_one_block(records - 6) +
                       " of the archive: the frame ends inside the content of entry 2 (4 bytes missing)"},
        fault_case{"cut_inside_a_name",
                   [] { return raw_archive(record_stream(two_files, false).substr(0, first_record + 5)); },
                   end_of_one_block(first_record + 5) + " of the archive: the frame ends inside the name of entry 2"},
        fault_case{"data_after_the_end_marker",
                   [] { return raw_archive(record_stream(two_files) + "xyz" + std::string(70, 'p')); },
                   "9 of the archive: block 1: 73 decoded bytes follow the end marker"},
        fault_case{"a_second_frame",
                   [] {
                       const std::string frame = raw_block_frame(record_stream(two_files));
                       // The trailer is made for the full size, 3 + 2 * 73 + 15 = 164 bytes, so
                       // the second frame is the only thing wrong. The 88 bytes told are that
                       // frame and the trailer.
                       return std::string(archive_signature) + frame + frame + archive_trailer(3 + 2 * frame.size() + 15);
                   },
                   end_of_one_block(records) + " of the archive: the frame is followed by " +
                       std::to_string(6 + 3 + records + 15) + " bytes, not by the 15-byte trailer"},
        fault_case{"no_trailer",
                   [] { return archive_resource(raw_block_frame(record_stream(two_files)), false); },
                   end_of_one_block(records) + " of the archive: the frame is followed by 0 bytes, not by the 15-byte trailer"},
        fault_case{"wrong_trailer_value",
                   [] {
                       std::string resource = raw_archive(record_stream(two_files));
                       // The trailer's value is 8 bytes, highest first, followed by 7 zero bytes.
                       // The eighth byte from the end is thus its lowest, at 91 - 8 = 83, and the
                       // flip turns 0x53 into 0x52.
                       resource[resource.size() - 8] ^= 1;
                       return resource;
                   },
                   // The resource is 3 + 6 + 3 + 64 + 15 = 91 bytes: the value is 83, 0x53.
                   std::to_string(frame_start + 3 + records + 7) +
                       " of the archive: the trailer is 00 00 00 00 00 00 00 52 00 00 00 00 00 00 00, "
                       "not 00 00 00 00 00 00 00 53 00 00 00 00 00 00 00"},
        // What --extract would refuse is a fault as well.
        fault_case{"a_name_that_leaves_the_folder",
                   [] { return raw_archive(record_stream({{u"app.dll", "MZ"}, {u"a/../../x", "x"}})); },
                   "9 of the archive: block 1: entry 2, \"a/../../x\", cannot be unpacked: it has a \"..\" component"},
        fault_case{"a_name_too_long",
                   [] { return raw_archive(record_stream({{std::u16string(archive_name_max_units + 1, u'n'), "x"}})); },
                   "9 of the archive: block 1: entry 1 has a name longer than 1023 units"}),
    label_name());

}  // namespace

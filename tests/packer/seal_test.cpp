// The seal under --verify, --extract and --list: a packed executable whose
// archive or seal is damaged in any one byte is never called whole while it
// decodes to other bytes than were packed, and --extract then writes
// nothing; each way a seal can be wrong is told exactly; an executable
// without a seal is still checked as far as it can be.
#include <gtest/gtest.h>

#include <algorithm>  // std::search
#include <string>     // std::string, std::to_string

#include "pack_app.h"
#include "packer/readers/extraction.h"
#include "packer/readers/packed_archive.h"
#include "payload/archive_format.h"
#include "test_support.h"
#include "tests/support/archive_builder.h"
#include "tests/support/label_name.h"

using namespace tovras_test;

namespace {

// The archives and the seals of the hand-made cases are both built from this list, so a seal
// differs from its archive only where a case makes it differ.
const std::vector<payload_file> two_files = {{u"app.dll", "MZ"}, {u"data\\a.txt", "abcdef"}};

// Answers where `what` lies in `bytes`, once only.
size_t only_place(const std::vector<uint8_t>& bytes, const std::string& what) {
    const auto at = std::search(bytes.begin(), bytes.end(), what.begin(), what.end());
    EXPECT_NE(at, bytes.end()) << what;
    // The second search starts one byte after the first hit, so an overlapping repeat is found
    // too. A flip aimed at the wrong copy would prove nothing.
    EXPECT_EQ(std::search(at + 1, bytes.end(), what.begin(), what.end()), bytes.end()) << what;
    return static_cast<size_t>(at - bytes.begin());
}

// What the two readers made of one flipped file. The test demands that they agree: no fault found
// exactly when the extraction succeeded.
struct flip_outcome {
    std::string verified;  // the fault --verify found, "" for whole
    bool extracted = false;
};

// Checks `exe` as --verify and --extract do, in this process; an
// extraction that fails must leave nothing in `s`.
flip_outcome check_flipped(const scratch& s, const fs::path& exe, const fs::path& app) {
    flip_outcome o;
    bool sealed = false;
    // The empty outcome says that the check could be run at all; a fault of the archive comes back
    // in o.verified. The seal must be reported as present even when the flipped byte lies in it.
    EXPECT_EQ(outcome(tovras::verify_packed_archive(exe, o.verified, sealed)), "");
    EXPECT_TRUE(sealed);
    tovras::extracted_totals totals;
    const tovras::pack_error extracted = tovras::extract_packed_archive(exe, "flipped.exe", s / "out", "out", totals);
    o.extracted = !extracted;
    if (o.extracted) {
        // The sets of names are compared first, so a file too many fails here; the loop then
        // compares each packed file's bytes.
        EXPECT_EQ(files_below(s / "out"), files_below(app));
        for (const std::string& file : files_below(app))
            EXPECT_TRUE(read_file(s / "out" / file) == read_file(app / file)) << file << " differs";
        // The folder goes before the listing below, which expects the same three names after a
        // success as after a refusal. It also lets the next flip extract into a fresh place.
        fs::remove_all(s / "out");
    }
    // A refused extraction that left even an empty or half-written "out" would show up here as a
    // fourth name.
    EXPECT_EQ(list_dir(s.dir), (std::vector<std::string>{"app", "app.exe", "flipped.exe"}));
    return o;
}

// Every 97th byte of the archive resource, then every byte of the seal,
// flipped in turn: each is refused by both or gives the packed files back.
TEST(seal, a_flipped_byte_is_refused_or_decodes_to_exactly_what_was_packed) {
    scratch s;
    make_app(s / "app", 20000);
    ASSERT_EQ(pack(pack_args(s / "app", s / "app.exe", {"--quiet", "--level", "19"})).status, 0);
    const std::vector<uint8_t> good = read_bytes(s / "app.exe");
    tovras::packed_archive archive;
    ASSERT_EQ(outcome(tovras::open_packed_archive(s / "app.exe", archive)), "");
    // The seal's place in the file is found by its tag, since the flips need an offset into the
    // whole executable. The archive's own offsets come from archive.start.
    const size_t seal_at = only_place(good, seal_tag);
    ASSERT_EQ(archive.seal_size, seal_size);

    std::vector<size_t> offsets;
    // The stride keeps the number of flips small while they still spread over the whole archive:
    // offsets 0, 97, 194 and so on from its start.
    for (size_t i = 0; i < archive.size; i += 97) offsets.push_back(static_cast<size_t>(archive.start) + i);
    for (size_t i = 0; i < seal_size; ++i) offsets.push_back(seal_at + i);
    int refused = 0, caught_by_the_seal = 0, whole = 0;
    for (size_t offset : offsets) {
        // Each round starts again from the good bytes, so exactly one bit differs from the packed
        // file.
        std::vector<uint8_t> flipped = good;
        flipped[offset] ^= 0x20;
        write_bytes(s / "flipped.exe", flipped);
        const flip_outcome o = check_flipped(s, s / "flipped.exe", s / "app");
        // Verify must not pass what extract refuses, nor the other way round. A flip in the
        // archive may be harmless, and then both must accept it.
        EXPECT_EQ(o.verified.empty(), o.extracted) << "byte " << offset << ": " << o.verified;
        // No flip in the seal is harmless: its tag, version, mode, length, hash and key are each
        // compared, so every one of its bytes must lead to a fault.
        if (offset >= seal_at && offset < seal_at + seal_size) EXPECT_NE(o.verified, "") << "seal byte " << offset;
        refused += o.verified.empty() ? 0 : 1;
        whole += o.verified.empty() ? 1 : 0;
        // rfind with position 0 matches at the start only, so this counts the faults that begin
        // with this text. They are the flips that still decoded and that the comparison with the
        // seal alone gave away.
        caught_by_the_seal += o.verified.rfind("fault: the archive decodes to other bytes", 0) == 0 ? 1 : 0;
    }
    // Without this the test could pass although each flip was already refused by the decoder, and
    // the seal would never have been put to use.
    EXPECT_GT(caught_by_the_seal, 0) << "no flip decoded to other bytes: the table shows nothing of the seal";
    EXPECT_EQ(refused + whole, static_cast<int>(offsets.size()));
}

// The fixture template with the archive of two_files and the seal `seal`.
fs::path sealed_exe(const scratch& s, const std::string& seal) {
    // The frame holds raw blocks, so the archive itself is sound in every case and a fault can
    // only come from the seal.
    const std::string resource = archive_resource(raw_block_frame(record_stream(two_files)));
    pack_with_archive_bytes(fixture("fixture_app.exe"), std::vector<uint8_t>(resource.begin(), resource.end()),
                            s / "sealed.exe", nullptr, &seal);
    return s / "sealed.exe";
}

struct seal_case {
    const char* label;
    // A plain function pointer, called when the test runs. The lambdas below capture nothing and
    // reach the namespace's constants directly.
    std::string (*seal)();
    std::string fault;  // after "FILE: "; "" for whole
};

// GoogleTest calls this to show a parameter; without it a failure would print the raw bytes of the
// struct.
void PrintTo(const seal_case& c, std::ostream* os) { *os << c.label; }

std::string good_seal() { return stream_seal(record_stream(two_files)); }
// The seal is taken by value, so the change is made to a copy and the caller's seal stays as it
// was.
std::string with_byte(std::string seal, size_t at, char value) {
    seal[at] = value;
    return seal;
}

class seal_fault : public ::testing::TestWithParam<seal_case> {};

// Runs the three commands on one file and holds them to the same fault text. Verify gives it as
// its result on standard output, while extract and list report it as an error on standard error;
// all three exit with 1.
TEST_P(seal_fault, is_told_by_verify_and_refused_by_extract_and_list) {
    scratch s;
    const fs::path exe = sealed_exe(s, GetParam().seal());
    const std::string& fault = GetParam().fault;

    const run_result verified = pack({"--verify", exe.string()});
    EXPECT_EQ(verified.out, exe.string() + ": " + (fault.empty() ? "ok" : fault) + "\n");
    EXPECT_EQ(verified.err, "");
    EXPECT_EQ(verified.status, fault.empty() ? 0 : 1);

    const run_result extracted = pack({"--extract", exe.string(), (s / "out").string()});
    const run_result listed = pack({"--list", exe.string()});
    if (fault.empty()) {
        EXPECT_EQ(extracted.status, 0) << extracted.err;
        // The name was packed as data\a.txt; the backslash has become a folder level.
        EXPECT_EQ(read_file(s / "out/data/a.txt"), "abcdef");
        EXPECT_EQ(listed.status, 0) << listed.err;
        return;
    }
    EXPECT_EQ(extracted.status, 1);
    EXPECT_EQ(extracted.err, "tovras-pack: error: " + exe.string() + ": " + fault + "\n");
    // The refused extraction has not even created its target folder.
    EXPECT_EQ(list_dir(s.dir), std::vector<std::string>{"sealed.exe"});
    EXPECT_EQ(listed.status, 1);
    EXPECT_EQ(listed.err, "tovras-pack: error: " + exe.string() + ": " + fault + "\n");
}

// These strings are built from two_files and used by the cases below. Within one source file such
// constants are initialized in the order of their definition, so two_files must stay above them.
const std::string records = record_stream(two_files);
// The last content byte is g in place of f. The length stays 64 bytes, so the length check cannot
// catch it and the hash has to.
const std::string other_records = record_stream({{u"app.dll", "MZ"}, {u"data\\a.txt", "abcdeg"}});
const std::string mismatch = "fault: the archive decodes to other bytes than were packed ";

// The first group seals the archive with one wrong value each; a length that differs is told
// before the hash. length_short expects 63 bytes where 64 were decoded. The second group breaks
// the form of the seal, and the offset names the first byte at odds: a seal of 39 bytes ends at
// offset 39, one of 41 has its surplus byte at 40, and other_tag changes byte 3, the last of TVSL.
INSTANTIATE_TEST_SUITE_P(
    seals, seal_fault,
    ::testing::Values(
        seal_case{"whole", good_seal, ""},
        seal_case{"length_short", [] { return stream_seal(records.substr(0, records.size() - 1)); },
                  mismatch + "(length " + std::to_string(records.size()) + ", expected " +
                      std::to_string(records.size() - 1) + ")"},
        seal_case{"length_long", [] { return stream_seal(records + "x"); },
                  mismatch + "(length " + std::to_string(records.size()) + ", expected " +
                      std::to_string(records.size() + 1) + ")"},
        // The same length, one byte of the content other.
        seal_case{"other_bytes", [] { return stream_seal(other_records); },
                  mismatch + "(XXH64 " + seal_xxh64_text(stream_seal(records)) + ", expected " +
                      seal_xxh64_text(stream_seal(other_records)) + ")"},
        seal_case{"hash_one_bit_off", [] { return with_byte(good_seal(), seal_hash_offset, good_seal()[seal_hash_offset] ^ 1); },
                  mismatch + "(XXH64 " + seal_xxh64_text(good_seal()) + ", expected " +
                      seal_xxh64_text(with_byte(good_seal(), seal_hash_offset, good_seal()[seal_hash_offset] ^ 1)) + ")"},
        seal_case{"key_one_bit_off",
                  [] { return with_byte(good_seal(), seal_key_offset + 15, good_seal()[seal_key_offset + 15] ^ 1); },
                  mismatch + "(content key " + seal_key_text(good_seal()) + ", expected " +
                      seal_key_text(with_byte(good_seal(), seal_key_offset + 15, good_seal()[seal_key_offset + 15] ^ 1)) + ")"},
        seal_case{"short", [] { return good_seal().substr(0, seal_size - 1); },
                  "fault at offset 39 of the seal: it is 39 bytes, not 40"},
        seal_case{"long", [] { return good_seal() + '\0'; }, "fault at offset 40 of the seal: it is 41 bytes, not 40"},
        seal_case{"empty", [] { return std::string(); }, "fault at offset 0 of the seal: it is 0 bytes, not 40"},
        seal_case{"other_tag", [] { return with_byte(good_seal(), 3, 'M'); },
                  "fault at offset 3 of the seal: it does not start with the tag TVSL"},
        seal_case{"other_version", [] { return stream_seal(records, 2); },
                  "fault at offset 4 of the seal: its format version is 2, not 1"},
        seal_case{"unknown_mode", [] { return stream_seal(records, seal_version, 7); },
                  "fault at offset 6 of the seal: its mode 7 is not known"}),
    label_name());

TEST(seal, an_archive_without_one_is_checked_as_far_as_it_can_be) {
    scratch s;
    const std::string resource = archive_resource(raw_block_frame(record_stream(two_files)));
    // The seal argument is left off here, unlike in sealed_exe, so the executable carries an
    // archive only.
    pack_with_archive_bytes(fixture("fixture_app.exe"), std::vector<uint8_t>(resource.begin(), resource.end()),
                            s / "plain.exe");
    const run_result verified = pack({"--verify", (s / "plain.exe").string()});
    EXPECT_EQ(verified.status, 0) << verified.err;
    // A missing seal is no fault: the status stays 0, but the line says what was not checked.
    EXPECT_EQ(verified.out, (s / "plain.exe").string() + ": ok (no seal: the content itself could not be checked)\n");
    const run_result extracted = pack({"--extract", (s / "plain.exe").string(), (s / "out").string()});
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(read_file(s / "out/app.dll"), "MZ");
}

TEST(seal, is_the_same_from_every_number_of_threads_and_lists_what_it_holds) {
    scratch s;
    make_app(s / "app", 50000);
    ASSERT_EQ(pack(pack_args(s / "app", s / "one.exe", {"--quiet", "--threads", "1"})).status, 0);
    ASSERT_EQ(pack(pack_args(s / "app", s / "four.exe", {"--quiet", "--threads", "4"})).status, 0);
    // Equal bytes mean that the thread count shows neither in the archive nor in the seal, so the
    // checks below need only one of the two files.
    EXPECT_EQ(read_bytes(s / "one.exe"), read_bytes(s / "four.exe"));
    tovras::packed_archive archive;
    ASSERT_EQ(outcome(tovras::open_packed_archive(s / "one.exe", archive)), "");
    std::vector<uint8_t> resource(archive.size);
    ASSERT_TRUE(tovras::read_at(archive.reader, archive.start, resource.data(), resource.size()));
    // The stream comes from the tests' own decoder and the expected seal is computed from it, so
    // the packer's seal is not checked against the packer's own work.
    const std::string stream = decoded_stream(resource);
    EXPECT_EQ(std::string(archive.seal.begin(), archive.seal.end()), stream_seal(stream));
    const run_result listed = pack({"--list", (s / "one.exe").string()});
    // The newline in front ties the match to the start of a line.
    EXPECT_NE(listed.out.find("\n" + listed_seal_line(stream)), std::string::npos) << listed.out;
}

}  // namespace

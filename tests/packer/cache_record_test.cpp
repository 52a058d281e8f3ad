// The cache record under --verify, --extract and --list: each way the record
// can be wrong, missing or out of place beside its seal is told exactly, and
// --extract then writes nothing.
#include <gtest/gtest.h>

#include <optional>  // std::optional
#include <string>    // std::string

#include "pack_app.h"
#include "payload/archive_format.h"
#include "test_support.h"
#include "tests/support/archive_builder.h"
#include "tests/support/label_name.h"

using namespace tovras_test;

namespace {

// The longest name, 10 units, is not the main library's, 7.
const std::vector<payload_file> two_files = {{u"app.dll", "MZ"}, {u"data\\a.txt", "abcdef"}};
// Every row packs this same stream, and a row's seal is computed from it too, so a fault can come
// only from the seal's mode, the record, or how the two go together.
const std::string records = record_stream(two_files);

// One exe to build, by its seal and its record, and what the three commands must say of it.
struct record_case {
    const char* label;
    std::optional<uint16_t> seal_mode;  // none: no seal
    // A plain function pointer, which a lambda without captures converts to; the test calls it to
    // build the record.
    std::optional<std::string> (*record)();  // none: no record
    std::string fault;  // after "FILE: "; "" for whole
};

void PrintTo(const record_case& c, std::ostream* os) { *os << c.label; }

// The whole record, 18 bytes: 12 of fields and 3 units of 2 bytes for "App". As the offsets in the
// rows show, the tag is at 0, the version at 4, the longest name's length at 6, the main library's
// at 8, the count of the name's units at 10 and the name at 12.
std::optional<std::string> good_record() { return files_cache_record(two_files, u"App"); }
std::optional<std::string> no_record() { return std::nullopt; }
// The good record with one byte changed; `at` must lie inside it, below 18.
std::optional<std::string> with_byte(size_t at, char value) {
    std::string record = *good_record();
    record[at] = value;
    return record;
}

class record_fault : public ::testing::TestWithParam<record_case> {};

// The three commands must agree on the fault but tell it differently: --verify reports it as its
// result on standard output, while --extract and --list fail with an error on standard error. All
// exit with status 1.
TEST_P(record_fault, is_told_by_verify_and_refused_by_extract_and_list) {
    const record_case& c = GetParam();
    scratch s;
    const fs::path exe = s / "cached.exe";
    const std::string resource = archive_resource(raw_block_frame(records));
    const std::string seal = c.seal_mode ? stream_seal(records, seal_version, *c.seal_mode) : "";
    const std::optional<std::string> record = c.record();
    // A null pointer leaves the seal or the record out. That differs from a pointer to an empty
    // string, which the row "empty" uses to store a record of 0 bytes.
    pack_with_archive_bytes(fixture("fixture_app.exe"), std::vector<uint8_t>(resource.begin(), resource.end()), exe,
                            nullptr, c.seal_mode ? &seal : nullptr, record ? &*record : nullptr);

    const run_result verified = pack({"--verify", exe.string()});
    EXPECT_EQ(verified.out, exe.string() + ": " + (c.fault.empty() ? "ok" : c.fault) + "\n");
    EXPECT_EQ(verified.err, "");
    EXPECT_EQ(verified.status, c.fault.empty() ? 0 : 1);

    const run_result extracted = pack({"--extract", exe.string(), (s / "out").string()});
    const run_result listed = pack({"--list", exe.string()});
    if (c.fault.empty()) {
        EXPECT_EQ(extracted.status, 0) << extracted.err;
        // Reading the file back shows that the extraction did its work and not merely that it
        // ended with status 0.
        EXPECT_EQ(read_file(s / "out/data/a.txt"), "abcdef");
        EXPECT_EQ(listed.status, 0) << listed.err;
        return;
    }
    EXPECT_EQ(extracted.status, 1);
    EXPECT_EQ(extracted.err, "tovras-pack: error: " + exe.string() + ": " + c.fault + "\n");
    // The folder "out" itself must be absent too: the record is checked before anything is
    // created.
    EXPECT_EQ(list_dir(s.dir), std::vector<std::string>{"cached.exe"});
    EXPECT_EQ(listed.status, 1);
    EXPECT_EQ(listed.err, "tovras-pack: error: " + exe.string() + ": " + c.fault + "\n");
}

// Shared openings and endings of the messages below; a row puts the offset and the details between
// them.
const std::string at = "fault at offset ";
const std::string not_plain = " is not a plain Windows file name";

// The offset is where the record first goes wrong: the changed third byte of the tag is told at 2,
// a wrong size at the end of what is there or of what is allowed. The largest record is 12 + 2 *
// 65535 = 131082 bytes, and the row larger_than_any adds 131070 to the good 18, which makes
// 131088. A name said to have 2 units needs 12 + 4 = 16 bytes, so the 18 of "App" are too many.
// The row longest_the_main_librarys works only because the two entry names differ in length: 7 is
// a true length here, but of the wrong entry.
INSTANTIATE_TEST_SUITE_P(
    records, record_fault,
    ::testing::Values(
        record_case{"whole", seal_mode_cache, good_record, ""},
        record_case{"missing", seal_mode_cache, no_record,
                    "fault: the seal is of the cache mode, and there is no cache record (RT_RCDATA 29)"},
        record_case{"beside_a_per_run_seal", seal_mode_per_run, good_record,
                    "fault: the seal is of the per-run mode, and a cache record (RT_RCDATA 29) lies beside it"},
        record_case{"without_a_seal", std::nullopt, good_record,
                    "fault: a cache record (RT_RCDATA 29) without a seal beside it"},
        record_case{"empty", seal_mode_cache, [] { return std::optional<std::string>(""); },
                    at + "0 of the cache record: it is 0 bytes, less than the 12 of its fields"},
        record_case{"shorter_than_its_fields", seal_mode_cache, [] { return std::optional(good_record()->substr(0, 11)); },
                    at + "11 of the cache record: it is 11 bytes, less than the 12 of its fields"},
        record_case{"larger_than_any", seal_mode_cache,
                    [] { return std::optional(*good_record() + std::string(2 * 65535, 'x')); },
                    at + "131082 of the cache record: it is 131088 bytes, more than the 131082 a record can be"},
        record_case{"other_tag", seal_mode_cache, [] { return with_byte(2, 'S'); },
                    at + "2 of the cache record: it does not start with the tag TVCR"},
        record_case{"other_version", seal_mode_cache,
                    [] { return std::optional(cache_record(u"App", 10, 7, 2)); },
                    at + "4 of the cache record: its format version is 2, not 1"},
        record_case{"name_cut_short", seal_mode_cache, [] { return std::optional(good_record()->substr(0, 17)); },
                    at + "17 of the cache record: it is 17 bytes, not 18 (a name of 3 units)"},
        record_case{"a_byte_after_the_name", seal_mode_cache, [] { return std::optional(*good_record() + '\0'); },
                    at + "18 of the cache record: it is 19 bytes, not 18 (a name of 3 units)"},
        record_case{"name_longer_than_its_units", seal_mode_cache,
                    [] { return std::optional(cache_record(u"App", 10, 7, cache_record_version, 2)); },
                    at + "16 of the cache record: it is 18 bytes, not 16 (a name of 2 units)"},
        record_case{"name_empty", seal_mode_cache, [] { return std::optional(cache_record(u"", 10, 7)); },
                    at + "10 of the cache record: its name is empty"},
        record_case{"name_too_long", seal_mode_cache,
                    [] { return std::optional(cache_record(std::u16string(256, u'n'), 10, 7)); },
                    at + "10 of the cache record: its name is 256 units, more than 255"},
        record_case{"name_longest_allowed", seal_mode_cache,
                    [] { return std::optional(cache_record(std::u16string(255, u'n'), 10, 7)); }, ""},
        record_case{"name_with_a_slash", seal_mode_cache, [] { return std::optional(cache_record(u"a/b", 10, 7)); },
                    at + "12 of the cache record: its name \"a/b\"" + not_plain},
        record_case{"name_a_device", seal_mode_cache, [] { return std::optional(cache_record(u"CON", 10, 7)); },
                    at + "12 of the cache record: its name \"CON\"" + not_plain},
        record_case{"name_dot_dot", seal_mode_cache, [] { return std::optional(cache_record(u"..", 10, 7)); },
                    at + "12 of the cache record: its name \"..\"" + not_plain},
        record_case{"name_with_a_trailing_dot", seal_mode_cache,
                    [] { return std::optional(cache_record(u"app.", 10, 7)); },
                    at + "12 of the cache record: its name \"app.\"" + not_plain},
        record_case{"name_with_a_control_character", seal_mode_cache,
                    [] { return std::optional(cache_record(u"a\u0001", 10, 7)); },
                    at + "12 of the cache record: its name \"a\\x01\"" + not_plain},
        record_case{"name_outside_ascii", seal_mode_cache,
                    [] { return std::optional(cache_record(u"Gr\u00fc\u00dfe \U0001F600", 10, 7)); }, ""},
        record_case{"longest_too_short", seal_mode_cache, [] { return std::optional(cache_record(u"App", 9, 7)); },
                    at + "6 of the cache record: it gives the longest entry name as 9 units, and the archive's is 10"},
        record_case{"longest_too_long", seal_mode_cache, [] { return std::optional(cache_record(u"App", 11, 7)); },
                    at + "6 of the cache record: it gives the longest entry name as 11 units, and the archive's is 10"},
        record_case{"longest_the_main_librarys", seal_mode_cache,
                    [] { return std::optional(cache_record(u"App", 7, 7)); },
                    at + "6 of the cache record: it gives the longest entry name as 7 units, and the archive's is 10"},
        record_case{"main_the_longest", seal_mode_cache, [] { return std::optional(cache_record(u"App", 10, 10)); },
                    at + "8 of the cache record: it gives the main library's name as 10 units, and the archive's "
                         "first entry's is 7"},
        record_case{"main_none", seal_mode_cache, [] { return std::optional(cache_record(u"App", 10, 0)); },
                    at + "8 of the cache record: it gives the main library's name as 0 units, and the archive's "
                         "first entry's is 7"}),
    label_name());

// The seal's check comes first: a record whose lengths fit another stream
// is not what is told when the stream itself is not the sealed one.
TEST(cache_record, a_stream_other_than_the_sealed_one_is_told_before_the_records_lengths) {
    scratch s;
    // The longer second name has 12 units where the record says 10, so this exe has two faults at
    // once: the stream is not the sealed one, and the record's length does not fit it. Only the
    // first may be told.
    const std::string other = record_stream({{u"app.dll", "MZ"}, {u"data\\abc.txt", "abcdef"}});
    const std::string resource = archive_resource(raw_block_frame(other));
    // Sealed over the stream of two_files, not over the one packed.
    const std::string seal = stream_seal(records, seal_version, seal_mode_cache);
    const std::string record = *good_record();
    pack_with_archive_bytes(fixture("fixture_app.exe"), std::vector<uint8_t>(resource.begin(), resource.end()),
                            s / "other.exe", nullptr, &seal, &record);
    const run_result verified = pack({"--verify", (s / "other.exe").string()});
    EXPECT_EQ(verified.status, 1);
    // Both lengths are in the message: first what the archive decodes to, then what the seal
    // expects.
    EXPECT_EQ(verified.out, (s / "other.exe").string() +
                                ": fault: the archive decodes to other bytes than were packed (length " +
                                std::to_string(other.size()) + ", expected " + std::to_string(records.size()) + ")\n");
}

}  // namespace

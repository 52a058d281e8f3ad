// Unpacking under Wine: the tree the application finds equals the tree that
// was packed, in the directory "{TEMP}\onefile_{PID}_{TIME}"; damaged
// archives end with their exact failure and leave no unpack directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "tests/support/archive_builder.h"
#include "tests/support/files.h"
#include "tests/support/label_name.h"
#include "tests/wine/app_support.h"
#include "tests/wine/wine_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tovras_test;

// Builds archives, links them into launchers, runs those under Wine and compares what comes back
// with what went in. For intact data, run_listing parses the application's own report and file
// list, and expected_listing computes the same map from the packed files. For damaged data, the
// tests alter the records, the compressed frame or the finished resource and hand it to
// run_damaged, which also notes what is left in TMP. A refused archive shows as status 2 with the
// decode message, an abort as status 3. File contents come from a fixed formula, so a run can be
// repeated byte for byte.
std::string pattern_bytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    // The added 1 keeps seed 0 from starting at zero: it starts at 1. Unsigned arithmetic wraps by
    // definition, so a large seed is fine and gives the same bytes on every host.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        // The state advances for text bytes too, so a noise byte depends on the seed and its
        // position alone. The noise takes the top 8 bits because the low bits of such a generator
        // repeat after short periods.
        x = x * 1103515245u + 12345u;
        // Half text-like, half noise, so blocks come out both compressed and raw.
        bytes[i] = (i / 4096) % 2 ? static_cast<char>(x >> 24) : "tovras onefile "[i % 15];
    }
    return bytes;
}

// The index in the file name keeps names unique while folders are shared: 7 times 5 gives 35 of
// them. For i = 8 the entry is d1\sub3\f8.bin with 8 * 37 + 1 = 297 bytes.
std::vector<wine::app_file> sample_tree() {
    std::vector<wine::app_file> files;
    for (int i = 0; i < 300; ++i) {
        std::string name = "d";
        name += std::to_string(i % 7) + "\\sub" + std::to_string(i % 5) + "\\f" + std::to_string(i) +
                (i % 3 ? ".bin" : ".txt");
        // Sizes that put the next name at odd and even offsets alike; every tenth file empty.
        files.push_back({name, i % 10 == 0 ? std::string() : pattern_bytes(i * 37 + 1, i)});
    }
    // The names are UTF-8 bytes. The letter e after the first accent is written \x65, because a
    // hexadecimal escape takes in all hexadecimal digits that follow, and a plain e would become
    // part of \xA9.
    files.push_back({"donn\xC3\xA9\x65s\\\xC3\xA9t\xC3\xA9.txt", "accents"});
    files.push_back({"\xE6\x97\xA5\xE6\x9C\xAC\\\xE6\x96\x87\xE5\xAD\x97.dat", "cjk"});
    // This character needs two UTF-16 units, a surrogate pair, so it tests the name conversion
    // where one character is not one unit.
    files.push_back({"emoji\\\xF0\x9F\x98\x80 smile.txt", "outside the basic plane"});
    files.push_back({"empty.txt", ""});
    // The 3 bytes beyond 5 MiB keep the size off any round buffer or block boundary, so a last
    // partial piece has to be written as well.
    files.push_back({"big\\several-mib.bin", pattern_bytes(5 * 1024 * 1024 + 3, 99)});
    return files;
}

struct unpacked {
    wine::result ran;
    wine::app_report report;
    std::map<std::string, std::string> listing;
    fs::path temp;  // the TMP the launcher was given, on the host
};

// One run yields both the report and the listing, parsed from the same output. Both are parsed
// even after a failed run, so a test checks the status before it relies on them. TMP lies inside
// the test's own folder, which lets the caller check afterwards that nothing stayed there.
unpacked run_listing(const fs::path& dir, const fs::path& launcher) {
    unpacked result;
    result.temp = dir / "tmp";
    fs::create_directories(result.temp);
    wine::options how;
    how.env = {{"TMP", wine::windows_path(result.temp)}, {"TEST_APP", "report;list"}};
    result.ran = wine::run_harnessed(launcher, {}, how);
    result.report = wine::parse_report(result.ran.out);
    result.listing = wine::parse_listing(result.ran.out);
    return result;
}

// The map starts with main.dll, the application library, which the callers do not list among their
// files. Tests compare whole maps, so a missing file, an extra file and changed content all fail
// the same check. Names must be unique here, as a second entry of one name would replace the
// first.
std::map<std::string, std::string> expected_listing(const std::vector<wine::app_file>& files) {
    std::map<std::string, std::string> expected = {
        {"main.dll", wine::listing_entry(read_file(wine::fixture("tovras-test-app.dll")))}};
    for (const wine::app_file& file : files) expected[file.name] = wine::listing_entry(file.bytes);
    return expected;
}

TEST(unpack, the_application_finds_exactly_the_packed_tree) {
    fs::path dir = wine::test_dir();
    std::vector<wine::app_file> files = sample_tree();
    fs::path launcher = wine::make_app(dir, wine::fixture("tovras-test-app.dll"), files);
    unpacked run = run_listing(dir, launcher);
    // The status has no value when the harness reported none. ASSERT leaves the test at that
    // point, before the next line reads the optional.
    ASSERT_TRUE(run.ran.status.has_value()) << run.ran.err;
    EXPECT_EQ(*run.ran.status, 0u) << run.ran.out << run.ran.err;
    EXPECT_EQ(run.ran.err, "");
    EXPECT_EQ(run.listing, expected_listing(files));

    // The directory is "{TEMP}\onefile_{PID}_{TIME}", TIME the 18 digits kept in TOVRAS_ONEFILE_START.
    std::string start = run.report.env["TOVRAS_ONEFILE_START"];
    EXPECT_TRUE(std::regex_match(start, std::regex("[0-9]{18}"))) << start;
    // The expected path is put together from the process id and start time that the application
    // saw in its environment. It cannot be looked up on disk, since the directory is already gone
    // when the run returns.
    std::string target = wine::windows_path(run.temp) + "\\onefile_" + run.report.env["TOVRAS_ONEFILE_PARENT"] + "_" +
                         start;
    EXPECT_EQ(run.report.module, target + "\\main.dll");
    // Gone after the run.
    EXPECT_TRUE(fs::is_empty(run.temp)) << fs::begin(fs::directory_iterator(run.temp))->path();
}

// Only the frame may decide what is extracted: the bytes behind it change, their number does not,
// and the listing must still match.
TEST(unpack, a_trailer_replaced_by_other_bytes_still_extracts_identically) {
    fs::path dir = wine::test_dir();
    std::vector<wine::app_file> files = {{"a.txt", "alpha"}, {"b\\c.txt", pattern_bytes(200000, 1)}};
    std::string resource = read_file(wine::write_app_archive(dir, wine::fixture("tovras-test-app.dll"), files));
    // The exclusive or with the index gives neighbouring bytes different values, so the trailer
    // becomes neither zeros nor one repeated byte.
    for (size_t i = resource.size() - archive_trailer_size; i < resource.size(); ++i) resource[i] = static_cast<char>(0xA5 ^ i);
    write_file(dir / "changed.bin", resource);
    // make_app would pack the files afresh, so the altered archive is linked into a launcher
    // directly.
    unpacked run = run_listing(dir, wine::link_launcher(dir / "changed.bin", dir / "changed.exe"));
    ASSERT_TRUE(run.ran.status.has_value()) << run.ran.err;
    EXPECT_EQ(*run.ran.status, 0u);
    EXPECT_EQ(run.listing, expected_listing(files));
}

struct failed_run {
    wine::result ran;
    std::vector<std::string> left;  // what stands in TMP afterwards
};

// Takes the complete resource, so a caller can damage any layer of it. The listing of TMP is taken
// after run_harnessed returns, when the launcher has ended and had its chance to clean up.
failed_run run_damaged(const fs::path& dir, const std::string& resource) {
    write_file(dir / "damaged.bin", resource);
    fs::path launcher = wine::link_launcher(dir / "damaged.bin", dir / "damaged.exe");
    fs::path temp = dir / "tmp";
    fs::create_directories(temp);
    wine::options how;
    // The application would print a report if it were started. The tests compare the output
    // exactly, so they also prove that it never got that far.
    how.env = {{"TMP", wine::windows_path(temp)}, {"TEST_APP", "report"}};
    failed_run result{wine::run_harnessed(launcher, {}, how), {}};
    result.left = list_dir(temp);
    return result;
}

// The line ends in \r\n because output is compared as the raw bytes the Windows program wrote. The
// message is expected on standard output, with nothing on standard error.
const char decode_failure[] = "Error, couldn't decode attached data.\r\n";

TEST(unpack_failure, a_damaged_block_after_some_files_is_the_decode_failure_and_leaves_no_unpack_directory) {
    fs::path dir = wine::test_dir();
    std::vector<payload_file> files;
    for (int i = 0; i < 40; ++i) {
        std::string name = "f";
        name += std::to_string(i) + ".bin";
        // Widening char by char is right only because these names are plain ASCII.
        files.push_back({std::u16string(name.begin(), name.end()), pattern_bytes(50000, i)});
    }
    std::string frame = compress_frame(record_stream(files));
    std::vector<size_t> blocks = frame_block_offsets(frame);
    // Index 4 is used below, and the damaged block must have intact ones on both sides. The 40
    // files make 2,000,000 bytes, enough for several blocks.
    ASSERT_GE(blocks.size(), 6u);
    // Block type 3: reserved, refused by every decoder; the blocks before it hold several files.
    frame[blocks[4]] |= 0x06;
    failed_run run = run_damaged(dir, archive_resource(frame));
    ASSERT_TRUE(run.ran.status.has_value()) << run.ran.err;
    EXPECT_EQ(*run.ran.status, 2u);
    EXPECT_EQ(run.ran.out, decode_failure);
    EXPECT_EQ(run.ran.err, "");
    EXPECT_EQ(run.left, std::vector<std::string>{});
}

struct end_marker_case {
    const char* label;
    bool trailer;  // the trailer behind the frame, or nothing
    bool cut;      // the frame cut in the middle
};

// Without this operator gtest would print a failing parameter as raw bytes.
std::ostream& operator<<(std::ostream& out, const end_marker_case& c) { return out << c.label; }

class missing_end_marker : public ::testing::TestWithParam<end_marker_case> {};

// The end of the data must not pass for the end of the file list. Both files may be complete in
// the frame, yet without the marker the run has to fail and remove what it unpacked.
TEST_P(missing_end_marker, is_the_decode_failure) {
    const end_marker_case& c = GetParam();
    std::string frame = compress_frame(
        record_stream({{u"a.txt", "alpha"}, {u"b.txt", pattern_bytes(300000, 2)}}, false));  // no end marker
    // The cut is made after compression, so here the frame itself is incomplete, besides the
    // marker that its records lack.
    if (c.cut) frame.resize(frame.size() / 2);
    failed_run run = run_damaged(wine::test_dir(), archive_resource(frame, c.trailer));
    ASSERT_TRUE(run.ran.status.has_value()) << run.ran.err;
    EXPECT_EQ(*run.ran.status, 2u);
    EXPECT_EQ(run.ran.out, decode_failure);
    EXPECT_EQ(run.left, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(cases, missing_end_marker,
                         ::testing::Values(end_marker_case{"trailer_behind_the_frame", true, false},
                                           end_marker_case{"nothing_behind_the_frame", false, false},
                                           end_marker_case{"cut_in_the_middle_of_the_frame", false, true}),
                         label_name());

TEST(unpack_failure, a_window_larger_than_128_mib_is_refused) {
    fs::path dir = wine::test_dir();
    std::string frame = compress_frame(record_stream({{u"a.txt", "alpha"}}));
    // The replacement below is right only if the frame starts with exactly this header. If the
    // compressor wrote another one, the test stops here instead of damaging unrelated bytes.
    ASSERT_EQ(frame.substr(0, archive_frame_header_size), frame_header());
    // One more in the logarithm doubles the window that the header declares. The blocks behind it
    // are unchanged, so the declared size is the only reason to refuse the frame.
    frame.replace(0, archive_frame_header_size, frame_header(archive_window_log + 1));
    failed_run run = run_damaged(dir, archive_resource(frame));
    ASSERT_TRUE(run.ran.status.has_value()) << run.ran.err;
    EXPECT_EQ(*run.ran.status, 2u);
    EXPECT_EQ(run.ran.out, decode_failure);
    EXPECT_EQ(run.left, std::vector<std::string>{});
}

TEST(unpack_failure, a_name_of_1024_units_after_a_file_is_the_abort_and_leaves_no_unpack_directory) {
    fs::path dir = wine::test_dir();
    // The valid first record matters: a file has been handled before the bad name arrives, so
    // there is something to clean up.
    std::string stream = record_stream({{u"first.txt", "one"}, {std::u16string(archive_name_max_units + 1, u'n'), "x"}});
    failed_run run = run_damaged(dir, archive_resource(compress_frame(stream)));
    ASSERT_TRUE(run.ran.status.has_value()) << run.ran.err;
    EXPECT_EQ(*run.ran.status, 3u);
    EXPECT_EQ(run.ran.out, "");
    EXPECT_EQ(run.ran.err, "");
    EXPECT_EQ(run.left, std::vector<std::string>{});
}

TEST(unpack_failure, a_path_too_long_for_the_output_path_is_the_abort) {
    fs::path dir = wine::test_dir();
    // 4 components of 1000 units: beyond 4095 units whatever the temporary directory.
    std::u16string name;
    for (int i = 0; i < 4; ++i) name += std::u16string(1000, static_cast<char16_t>(u'a' + i)) + u"\\";
    name += u"f";
    std::string stream = record_stream({{u"first.txt", "one"}, {name, "x"}});
    failed_run run = run_damaged(dir, archive_resource(compress_frame(stream)));
    ASSERT_TRUE(run.ran.status.has_value()) << run.ran.err;
    EXPECT_EQ(*run.ran.status, 3u);
    // The joined text is empty only when both streams are.
    EXPECT_EQ(run.ran.out + run.ran.err, "");
    EXPECT_EQ(run.left, std::vector<std::string>{});
}

// Wine's GetTempPathW fails for a TMP beyond 258 units: taken for none, the
// run would unpack at the root of the current drive and leave it there.
// TMP itself, a folder that does not exist, has no short form to run in.
TEST(unpack_failure, a_temporary_directory_the_system_cannot_give_is_the_expansion_failure_and_creates_nothing) {
    fs::path dir = wine::test_dir();
    fs::path launcher = wine::make_app(dir, wine::fixture("tovras-test-app.dll"), {{"a.txt", "alpha"}});
    const std::string long_temp = wine::windows_path(dir) + "\\" + std::string(300, 't');
    const char* prefix = std::getenv("WINEPREFIX");
    // This is the same choice of prefix that wine_environment makes, an empty variable counting as
    // unset. With another choice the test would watch a drive that the run never touches.
    const fs::path drive_c = fs::path(prefix && *prefix ? prefix : TOVRAS_WINE_PREFIX) / "drive_c";
    auto unpack_dirs = [&] {
        std::vector<std::string> found;
        for (const std::string& name : list_dir(drive_c))
            if (name.rfind("onefile_", 0) == 0) found.push_back(name);
        return found;
    };
    // The prefix outlives a single test, so its drive may already hold such directories. Comparing
    // before and after finds only what this run added.
    const std::vector<std::string> before = unpack_dirs();
    wine::options how;
    // TEMP gets the same value because Windows falls back to it when TMP is not set.
    how.env = {{"TMP", long_temp}, {"TEMP", long_temp}, {"TEST_APP", "report"}};
    // The drive root that a wrong run would write to is then the folder that unpack_dirs lists.
    how.cwd = "C:\\";
    wine::result ran = wine::run_harnessed(launcher, {}, how);
    ASSERT_TRUE(ran.status.has_value()) << ran.err;
    EXPECT_EQ(*ran.status, 3u);
    EXPECT_EQ(ran.out, "");
    // The folder does not exist, so it has no short form either.
    EXPECT_EQ(ran.err, "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}_{TIME}' (TMP is " +
                           std::to_string(long_temp.size()) + " units long; it has no short form).\r\n");
    EXPECT_EQ(unpack_dirs(), before);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"app.exe", "archive.bin", "src"}));
}

// Names that another writer may give and that Win32 would lead out of the
// unpack directory (or to a device) end the run before anything is written
// for them, as another writer's archive reaches the launcher unchecked.
struct leaving_name_case {
    const char* label;
    std::u16string name;
};

// Lets gtest name the case in a failure message.
std::ostream& operator<<(std::ostream& out, const leaving_name_case& c) { return out << c.label; }

class leaving_name : public ::testing::TestWithParam<leaving_name_case> {};

TEST_P(leaving_name, is_the_decode_failure_and_writes_nothing_anywhere) {
    fs::path dir = wine::test_dir();
    std::string stream = record_stream({{u"first.txt", "one"}, {GetParam().name, "escaped"}});
    failed_run run = run_damaged(dir, archive_resource(compress_frame(stream)));
    ASSERT_TRUE(run.ran.status.has_value()) << run.ran.err;
    EXPECT_EQ(*run.ran.status, 2u);
    EXPECT_EQ(run.ran.out, decode_failure);
    EXPECT_EQ(run.left, std::vector<std::string>{});
    // run.left covers TMP, and this covers the folder above it, so a file that climbed one level
    // further would show too.
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"damaged.bin", "damaged.exe", "tmp"}));
}

// From TMP\onefile_N, the name a\..\..\escaped.txt goes into a, back out, and then up into TMP.
// Win32 treats a slash like a backslash, takes NUL.txt for the null device and drops a trailing
// dot, so the last name would create escaped.txt.
INSTANTIATE_TEST_SUITE_P(cases, leaving_name,
                         ::testing::Values(leaving_name_case{"dot_dot", u"a\\..\\..\\escaped.txt"},
                                           leaving_name_case{"slash", u"a/../../escaped.txt"},
                                           leaving_name_case{"device", u"a\\NUL.txt"},
                                           leaving_name_case{"trailing_dot", u"escaped.txt."}),
                         label_name());

}  // namespace

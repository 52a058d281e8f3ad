// tovras-pack --extract: a packed folder comes back as it was; a name that
// Windows or this host would take for something else, a damaged archive and
// a folder that is in use are refused, and nothing is left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>  // stat

#include <cerrno>   // errno, EEXIST
#include <csignal>  // std::raise, SIGINT
#include <cstdlib>  // std::exit

#include "pack_app.h"
#include "packer/os/os_services.h"
#include "packer/readers/extraction.h"
#include "payload/archive_format.h"
#include "test_support.h"
#include "tests/support/archive_builder.h"
#include "tests/support/label_name.h"

using namespace tovras_test;

namespace {

// Answers whether the two trees hold the same file names with the same bytes.
void expect_same_tree(const fs::path& expected, const fs::path& actual) {
    const std::vector<std::string> files = files_below(expected);
    EXPECT_EQ(files_below(actual), files);
    for (const std::string& file : files) EXPECT_EQ(read_file(actual / file), read_file(expected / file)) << file;
}

// Packs the test app (nested folders, an empty file, names outside ASCII) into S/app.exe.
void pack_test_app(const scratch& s) {
    make_app(s / "app");
    write_text(s / "app/data/x/y/deep.txt", "deep\n");
    ASSERT_EQ(pack(pack_args(s / "app", s / "app.exe", {"--quiet", "--level", "3"})).status, 0);
}

uint64_t folder_bytes(const fs::path& dir) {
    uint64_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) total += e.file_size();
    return total;
}

TEST(extract, gives_back_the_packed_folder_into_an_absent_folder) {
    scratch s;
    pack_test_app(s);
    const run_result r = pack({"--extract", (s / "app.exe").string(), (s / "out").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "7 files, " + std::to_string(folder_bytes(s / "app")) + " bytes written into " +
                         (s / "out").string() + "\n");
    expect_same_tree(s / "app", s / "out");
    EXPECT_EQ(fs::file_size(s / "out/empty.txt"), 0u);
    EXPECT_EQ(list_dir(s.dir), (std::vector<std::string>{"app", "app.exe", "out"}));
}

TEST(extract, fills_an_empty_folder_named_with_a_trailing_separator) {
    scratch s;
    pack_test_app(s);
    fs::create_directory(s / "out");
    struct stat before {};
    ASSERT_EQ(stat((s / "out").c_str(), &before), 0);
    const run_result r = pack({"--extract", (s / "app.exe").string(), (s / "out").string() + "/"});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_same_tree(s / "app", s / "out");
    EXPECT_EQ(list_dir(s.dir), (std::vector<std::string>{"app", "app.exe", "out"}));
    // The same folder, not one put in its place.
    struct stat after {};
    ASSERT_EQ(stat((s / "out").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// Folders spelt in two letter cases are one folder on Windows: the first
// spelling is kept, as Windows keeps it.
TEST(extract, puts_folders_that_differ_in_letter_case_together) {
    scratch s;
    const std::string archive = archive_resource(
        compress_frame(record_stream({{u"app.dll", "MZ"}, {u"Data\\a.txt", "a"}, {u"DATA\\b.txt", "b"}})));
    pack_with_archive_bytes(fixture("fixture_app.exe"), std::vector<uint8_t>(archive.begin(), archive.end()),
                            s / "cased.exe");
    const run_result r = pack({"--extract", (s / "cased.exe").string(), (s / "out").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files_below(s / "out"), (std::vector<std::string>{"Data/a.txt", "Data/b.txt", "app.dll"}));
}

struct name_case {
    const char* label;
    std::u16string name;  // of entry 2, after app.dll
    std::string why;      // after "cannot be unpacked: "
    std::string shown = "";  // the name as the message quotes it; "" when it is ASCII shown as it is
};

void PrintTo(const name_case& c, std::ostream* os) { *os << c.label; }

class extract_name_refusal : public ::testing::TestWithParam<name_case> {};

// The refused name comes after a file that was written: that one goes too.
TEST_P(extract_name_refusal, names_the_entry_and_writes_nothing) {
    scratch s;
    const name_case& c = GetParam();
    const std::string archive =
        archive_resource(raw_block_frame(record_stream({{u"app.dll", "MZ"}, {c.name, "bad"}, {u"z.txt", "z"}})));
    fs::create_directories(s / "in/dir");
    pack_with_archive_bytes(fixture("fixture_app.exe"), std::vector<uint8_t>(archive.begin(), archive.end()),
                            s / "in/bad.exe");
    const run_result r = pack({"--extract", (s / "in/bad.exe").string(), (s / "in/dir/out").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string name = c.shown.empty() ? std::string(c.name.begin(), c.name.end()) : c.shown;
    EXPECT_EQ(r.err, "tovras-pack: error: " + (s / "in/bad.exe").string() +
                         ": fault at offset 9 of the archive: block 1: entry 2, \"" + name + "\", cannot be unpacked: " +
                         c.why + "\n");
    EXPECT_EQ(files_below(s.dir), std::vector<std::string>{"in/bad.exe"});
    EXPECT_EQ(list_dir(s / "in/dir"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    names, extract_name_refusal,
    ::testing::Values(
        // On this host a/../../x would climb out of the folder.
        name_case{"dot_dot_after_slashes", u"a/../../x", "it has a \"..\" component"},
        name_case{"dot_dot_first", u"..\\x", "it has a \"..\" component"},
        name_case{"dot_component", u"a\\.\\x", "it has a \".\" component"},
        name_case{"absolute_slash", u"/etc/x", "it begins with a separator"},
        name_case{"absolute_backslash", u"\\x", "it begins with a separator"},
        name_case{"trailing_slash", u"a/", "it ends with a separator"},
        name_case{"empty_component", u"a//x", "it has an empty component"},
        name_case{"drive", u"C:\\x", "it has a drive designator"},
        name_case{"drive_relative", u"C:x", "it has a drive designator"},
        name_case{"stream", u"a.txt:hidden", "the name \"a.txt:hidden\" holds the character :, which Windows does not allow"},
        name_case{"trailing_dot", u"lib.\\x", "the name \"lib.\" ends with a dot, which Windows drops"},
        name_case{"trailing_space", u"x ", "the name \"x \" ends with a space, which Windows drops"},
        name_case{"device", u"lib\\nul.txt", "the name \"nul.txt\" is a reserved device name on Windows"},
        name_case{"device_with_slash", u"lib/COM1", "the name \"COM1\" is a reserved device name on Windows"},
        name_case{"control_character", u"a\x01", "the name holds a control character (0x01), which Windows does not allow",
                  "a\\x01"},
        name_case{"unpaired_surrogate", u"\xD800x", "it holds an unpaired surrogate", "\xEF\xBF\xBDx"},
        name_case{"same_name", u"app.dll", "entry 1 has the same name"},
        name_case{"other_letter_case", u"APP.dll",
                  "it differs from entry 1, \"app.dll\", only in letter case, which Windows takes for the same file"},
        name_case{"below_a_file", u"App.dll\\x", "\"App.dll\" is entry 1, a file"},
        // Windows would take it for a separator, and then drop the extended-length form.
        name_case{"slash", u"a/b", "it holds a \"/\", which Windows takes for a separator: separate with \"\\\""}),
    label_name());

TEST(extract, a_file_named_as_an_earlier_folder_is_refused) {
    scratch s;
    const std::string archive =
        archive_resource(raw_block_frame(record_stream({{u"d\\x.dll", "MZ"}, {u"D", "bad"}})));
    pack_with_archive_bytes(fixture("fixture_app.exe"), std::vector<uint8_t>(archive.begin(), archive.end()),
                            s / "bad.exe");
    const run_result r = pack({"--extract", (s / "bad.exe").string(), (s / "out").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tovras-pack: error: " + (s / "bad.exe").string() +
                         ": fault at offset 9 of the archive: block 1: entry 2, \"D\", cannot be unpacked: an earlier "
                         "entry has a folder of that name\n");
    EXPECT_EQ(list_dir(s.dir), std::vector<std::string>{"bad.exe"});
}

// Two files written, then the frame ends inside the third.
TEST(extract, a_damaged_archive_leaves_nothing) {
    scratch s;
    const std::string records = record_stream({{u"app.dll", "MZ"}, {u"lib\\b.dll", "bb"}, {u"c.txt", "ccc"}});
    const std::string archive = archive_resource(raw_block_frame(records.substr(0, records.size() - 4)));
    pack_with_archive_bytes(fixture("fixture_app.exe"), std::vector<uint8_t>(archive.begin(), archive.end()),
                            s / "cut.exe");
    fs::create_directory(s / "out");
    const run_result r = pack({"--extract", (s / "cut.exe").string(), (s / "out").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tovras-pack: error: " + (s / "cut.exe").string() + ": fault at offset " +
                         std::to_string(9 + 3 + records.size() - 4) +
                         " of the archive: the frame ends inside the content of entry 3 (2 bytes missing)\n");
    EXPECT_EQ(list_dir(s.dir), (std::vector<std::string>{"cut.exe", "out"}));
    EXPECT_EQ(list_dir(s / "out"), std::vector<std::string>{});
}

// Ctrl+C while the files are written: the extraction stops, removes what it
// wrote, and the process then ends by the signal as it would have. The
// interrupt comes before the first file, so that it is sure to meet the
// extraction under way.
TEST(extract, an_interrupt_stops_it_leaving_nothing_and_then_ends_the_process) {
    scratch s;
    pack_test_app(s);
    for (const char* out : {"out", "empty"}) {
        if (std::string(out) == "empty") fs::create_directory(s / out);
        EXPECT_EXIT(
            {
                tovras::defer_interrupts();
                std::raise(SIGINT);
                tovras::extracted_totals totals;
                const tovras::pack_error error = tovras::extract_packed_archive(s / "app.exe", "app.exe", s / out,
                                                                               out, totals);
                if (error.text != std::string(out) + ": interrupted") std::exit(3);
                tovras::end_deferred_interrupts();
                std::exit(4);
            },
            ::testing::KilledBySignal(SIGINT), "")
            << out;
    }
    EXPECT_EQ(list_dir(s.dir), (std::vector<std::string>{"app", "app.exe", "empty"}));
    EXPECT_EQ(list_dir(s / "empty"), std::vector<std::string>{});
}

struct destination_case {
    const char* label;
    void (*make)(const scratch& s);  // what stands at S/out before the run
    std::string error;               // after "OUT: "
};

void PrintTo(const destination_case& c, std::ostream* os) { *os << c.label; }

class extract_destination : public ::testing::TestWithParam<destination_case> {};

TEST_P(extract_destination, is_refused_and_left_as_it_was) {
    scratch s;
    pack_test_app(s);
    GetParam().make(s);
    const std::vector<std::string> before = files_below(s.dir), top_before = list_dir(s.dir);
    const std::string out = (s / "out").string();
    const run_result r = pack({"--extract", (s / "app.exe").string(), out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tovras-pack: error: " + out + ": " + GetParam().error + "\n");
    EXPECT_EQ(files_below(s.dir), before);
    EXPECT_EQ(list_dir(s.dir), top_before);
    if (fs::is_regular_file(s / "out/keep.txt")) {
        EXPECT_EQ(read_text(s / "out/keep.txt"), "mine");
    }
    if (fs::exists(s / "elsewhere")) {
        EXPECT_EQ(list_dir(s / "elsewhere"), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    folders, extract_destination,
    ::testing::Values(
        destination_case{"not_empty", [](const scratch& s) { write_text(s / "out/keep.txt", "mine"); },
                         "is not an empty folder"},
        destination_case{"a_file", [](const scratch& s) { write_text(s / "out", "mine"); }, "is not a folder"},
        destination_case{"a_link_to_an_empty_folder",
                         [](const scratch& s) {
                             fs::create_directory(s / "elsewhere");
                             fs::create_directory_symlink(s / "elsewhere", s / "out");
                         },
                         "is a link; give an absent or empty folder"},
        destination_case{"a_dangling_link",
                         [](const scratch& s) { fs::create_symlink(s / "nowhere", s / "out"); },
                         "is a link; give an absent or empty folder"}),
    label_name());

TEST(extract, the_folder_above_must_exist) {
    scratch s;
    pack_test_app(s);
    const std::string out = (s / "no/out").string();
    const run_result r = pack({"--extract", (s / "app.exe").string(), out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tovras-pack: error: " + out + ": the folder it would lie in does not exist\n");
    EXPECT_FALSE(fs::exists(s / "no"));
}

TEST(extract, a_file_without_an_archive_is_refused) {
    scratch s;
    const run_result r = pack({"--extract", fixture("fixture_app.exe").string(), (s / "out").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tovras-pack: error: " + fixture("fixture_app.exe").string() +
                         ": holds no archive (no resource RT_RCDATA " + std::to_string(archive_resource_id) + ")\n");
    EXPECT_EQ(list_dir(s.dir), std::vector<std::string>{});
}

// The edge under every file that extraction creates: a link planted at the
// name is refused, and what it points to is never made.
TEST(extract, new_files_are_never_made_through_a_link) {
    scratch s;
    fs::create_symlink(s / "target", s / "link");
    errno = 0;
    EXPECT_EQ(tovras::create_new_file(s / "link"), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(fs::exists(s / "target"));
}

}  // namespace

// --cache and --cache-name: the seal's mode and the cache record that a pack
// writes (its name, the longest entry name and the main library's, in
// UTF-16 units), the folder name taken from the output, --list, --verify and
// --extract of a cache-mode exe, and every refusal of the options, which
// writes nothing.
#include <gtest/gtest.h>

#include <string>  // std::string

#include "pack_app.h"
#include "packer/readers/packed_archive.h"
#include "payload/archive_format.h"
#include "test_support.h"
#include "tests/support/archive_builder.h"
#include "tests/support/archive_decoder.h"
#include "tests/support/label_name.h"

using namespace tovras_test;

namespace {

// make_app's longest name, "donn\u00e9es\\r\u00e9sum\u00e9.txt": 18 units
// in 21 bytes of UTF-8; its main library "app.dll": 7.
constexpr uint16_t app_longest_units = 18;
// Both lengths are of whole archive names, folders included: 7 units of the folder, 1 separator
// and 10 of the file name make 18, and each of the three accented letters adds a byte in UTF-8,
// which makes 21. They must follow any change to the names in make_app, since the tests here
// compare whole records.
constexpr uint16_t app_main_units = 7;

// What a packed exe carries beside its archive.
struct carried {
    std::string stream;  // what the archive decodes to, read by the tests' decoder
    std::string seal;
    // Kept apart from `record`, so that a record of zero bytes is not taken for none.
    bool has_record = false;
    std::string record;
};

// Reads the packed exe back through the packer's own reader, but decodes the archive with the
// tests' decoder, so that a seal computed from `stream` does not rest on the packer's decoding.
// The checks are EXPECTs because gtest's ASSERT macros cannot be used in a function that returns a
// value; after a failure the caller goes on with whatever was filled in.
carried carried_by(const fs::path& exe) {
    carried c;
    tovras::packed_archive archive;
    EXPECT_EQ(outcome(tovras::open_packed_archive(exe, archive)), "");
    std::vector<uint8_t> resource(archive.size);
    EXPECT_TRUE(tovras::read_at(archive.reader, archive.start, resource.data(), resource.size()));
    c.stream = decoded_stream(resource);
    c.seal.assign(archive.seal.begin(), archive.seal.end());
    c.has_record = archive.has_cache_record;
    c.record.assign(archive.cache_record.begin(), archive.cache_record.end());
    return c;
}

// Takes one packed exe through everything that reads it: first its raw seal and record, then
// --verify, --list and --extract.
TEST(cache_mode, a_pack_writes_a_seal_of_mode_1_and_the_record_and_reads_back_whole) {
    scratch s;
    make_app(s / "app", 5000);
    const run_result packed =
        pack(pack_args(s / "app", s / "app.exe", {"--quiet", "--cache", "--cache-name", "Demo App"}));
    ASSERT_EQ(packed.status, 0) << packed.err;
    const carried c = carried_by(s / "app.exe");
    // The expected seal is computed from the stream just read out of the exe, so it ties the seal
    // to the archive's real content and to the cache mode at once.
    EXPECT_EQ(c.seal, stream_seal(c.stream, seal_version, seal_mode_cache));
    ASSERT_TRUE(c.has_record);
    EXPECT_EQ(c.record, cache_record(u"Demo App", app_longest_units, app_main_units));

    const std::string exe = (s / "app.exe").string();
    const run_result verified = pack({"--verify", exe});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.out, exe + ": ok\n");
    // The helper words the line for a per-run seal. The test takes off that opening, puts the
    // cache mode's wording in its place and expects the rest of the line to be the same in both
    // modes.
    const std::string seal_line = listed_seal_line(c.stream);
    const std::string per_run = "seal: a new directory for every run; ";
    // rfind with position 0 matches only at the start. This must hold before the substr below,
    // which would otherwise cut at the wrong place or throw.
    ASSERT_EQ(seal_line.rfind(per_run, 0), 0u);
    const run_result listed = pack({"--list", exe});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // The leading line break makes the seal's text start a line of the listing instead of matching
    // in the middle of one.
    EXPECT_NE(listed.out.find("\nseal: one folder per version, kept between runs (cache name Demo App); " +
                              seal_line.substr(per_run.size())),
              std::string::npos)
        << listed.out;
    const run_result extracted = pack({"--extract", exe, (s / "out").string()});
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    // The two folders are compared as a whole, and the content of the binary file once more on its
    // own.
    EXPECT_EQ(files_below(s / "out"), files_below(s / "app"));
    EXPECT_EQ(read_file(s / "out/data/big.bin"), read_file(s / "app/data/big.bin"));
}

// A template that is itself a packed exe brings a seal and maybe a record:
// a pack keeps neither, so that each mode's exe carries exactly its own.
TEST(cache_mode, a_pack_replaces_the_templates_record_or_drops_it) {
    scratch s;
    make_app(s / "app", 1000);
    // This exe serves as the template of both packs below, so each of them starts from a file that
    // already carries a cache seal and a record.
    ASSERT_EQ(pack(pack_args(s / "app", s / "cached.exe", {"--quiet", "--cache"})).status, 0);
    const run_result per_run = pack(pack_args(s / "app", s / "per-run.exe", {"--quiet"}, s / "cached.exe"));
    ASSERT_EQ(per_run.status, 0) << per_run.err;
    const carried plain = carried_by(s / "per-run.exe");
    EXPECT_FALSE(plain.has_record);
    // No version or mode is passed here, unlike in the cache tests: the seal must be the one
    // stream_seal makes by default, not the cache seal that came with the template.
    EXPECT_EQ(plain.seal, stream_seal(plain.stream));
    const run_result again = pack(pack_args(s / "app", s / "again.exe", {"--quiet", "--cache"}, s / "cached.exe"));
    ASSERT_EQ(again.status, 0) << again.err;
    // The name tells the two records apart: the template's was taken from cached.exe and would say
    // "cached", while the new one is taken from again.exe.
    EXPECT_EQ(carried_by(s / "again.exe").record, cache_record(u"again", app_longest_units, app_main_units));
    for (const char* exe : {"per-run.exe", "again.exe"})
        EXPECT_EQ(pack({"--verify", (s / exe).string()}).out, (s / exe).string() + ": ok\n");
}

// One pack with --cache and the name its record must hold.
struct name_case {
    const char* label;
    std::string output;                     // the output's file name
    std::vector<std::string> options;       // beside --cache
    std::u16string name;                    // the record's
};

void PrintTo(const name_case& c, std::ostream* os) { *os << c.label; }

class cache_name : public ::testing::TestWithParam<name_case> {};

// The two lengths are the same for every row, because they describe the application's entries and
// do not depend on the cache name or the output.
TEST_P(cache_name, is_the_one_given_or_the_outputs_without_exe) {
    scratch s;
    make_app(s / "app", 100);
    std::vector<std::string> options = {"--quiet", "--cache"};
    // The row's options go after --cache, so an empty list leaves the name to be taken from the
    // output.
    options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
    const run_result r = pack(pack_args(s / "app", s / GetParam().output, options));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(carried_by(s / GetParam().output).record,
              cache_record(GetParam().name, app_longest_units, app_main_units));
}

// Only one final ".exe" is dropped, in any letter case: "two.exe.exe" gives "two.exe", and
// "notes.exe.txt" stays whole because it ends otherwise. An output named ".exe" would leave an
// empty name, which is refused below as default_empty, but it packs when a name is given. 255
// units is the longest name accepted; the too_long row below has 256.
INSTANTIATE_TEST_SUITE_P(
    names, cache_name,
    ::testing::Values(name_case{"exe_dropped", "app.exe", {}, u"app"},
                      name_case{"exe_in_capitals", "Tool.EXE", {}, u"Tool"},
                      name_case{"exe_in_mixed_case", "Gr\xC3\xBC\xC3\x9F" "e.eXe", {}, u"Gr\u00fc\u00dfe"},
                      name_case{"only_the_last_exe", "two.exe.exe", {}, u"two.exe"},
                      name_case{"no_extension", "plain", {}, u"plain"},
                      name_case{"another_extension", "notes.exe.txt", {}, u"notes.exe.txt"},
                      name_case{"given", "app.exe", {"--cache-name", "Other Name"}, u"Other Name"},
                      name_case{"given_as_one_argument", "app.exe", {"--cache-name=x.y"}, u"x.y"},
                      name_case{"given_for_an_output_without_one", ".exe", {"--cache-name", "named"}, u"named"},
                      name_case{"longest_given", "app.exe", {"--cache-name", std::string(255, 'n')},
                                std::u16string(255, u'n')}),
    label_name());

// Status 2 is for a command line that is wrong in itself, and its message ends with the pointer to
// --help. Status 1 is for what is found in a manifest file, and has no such ending.
struct refusal_case {
    const char* label;
    std::string output;              // the output's file name
    std::vector<std::string> options;
    int status;
    std::string error;               // OUT stands for the output, S/ for the scratch folder
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.label; }

class cache_refusal : public ::testing::TestWithParam<refusal_case> {};

// Both manifests are written for every row, used or not, so that the snapshot of the folder taken
// before the pack already holds them, and any difference afterwards comes from the pack.
TEST_P(cache_refusal, has_its_message_and_status_and_writes_nothing) {
    const refusal_case& c = GetParam();
    scratch s;
    make_app(s / "app", 100);
    write_text(s / "admin.xml", manifest_asking("requireAdministrator"));
    write_text(s / "highest.xml", manifest_asking("highestAvailable"));
    std::vector<std::string> options = c.options;
    // The rows are built before any scratch folder exists, so they write "S/" for it, and the real
    // path is put in here and in the expected message.
    for (std::string& option : options) option = replace_all(option, "S/", s.dir.string() + "/");
    const fs::path out = s / c.output;
    // Must come after the inputs are made and before the pack runs; otherwise the comparison at
    // the end would blame the test's own files or miss the pack's.
    const std::vector<std::string> before = tree_of(s.dir);
    const run_result r = pack(pack_args(s / "app", out, options));
    EXPECT_EQ(r.status, c.status);
    const std::string expected = replace_all(replace_all(c.error, "OUT", out.string()), "S/", s.dir.string() + "/");
    EXPECT_EQ(r.err, "tovras-pack: error: " + expected + (c.status == 2 ? " (see tovras-pack --help)" : "") + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(tree_of(s.dir), before) << "nothing is written";
}

const std::string not_plain = ": not a plain Windows file name";
// OUT stays in the text as it is; the test replaces it with the output's full path.
std::string default_refused(const std::string& name) {
    return "the cache name \"" + name + "\" from --output OUT is not a plain Windows file name: give --cache-name NAME";
}
// Starts with the quote that closes level="...: a row ends its own text right after the level's
// value, as in level="highestAvailable, and this goes on from there.
const std::string elevation_refused =
    "\" asks for elevation, and an elevated run never uses the cache of --cache: give level=\"asInvoker\" or pack "
    "without --cache";

// A refused name is shown in a printable form: the tab as \x09, the byte that is not UTF-8 as
// \xE9. Device names are refused in any letter case and with an extension. The default names fail
// by the same rules once ".exe" is gone: "app..exe" leaves "app.", "app .exe" leaves "app " and
// ".EXE" leaves nothing, and their message asks for --cache-name. The two spellings "--cache-name
// a" and "--cache-name=b" count as the same option given twice.
INSTANTIATE_TEST_SUITE_P(
    options, cache_refusal,
    ::testing::Values(
        refusal_case{"slash", "app.exe", {"--cache", "--cache-name", "a/b"}, 2, "--cache-name \"a/b\"" + not_plain},
        refusal_case{"backslash", "app.exe", {"--cache", "--cache-name", "a\\b"}, 2,
                     "--cache-name \"a\\b\"" + not_plain},
        refusal_case{"colon", "app.exe", {"--cache", "--cache-name", "a:b"}, 2, "--cache-name \"a:b\"" + not_plain},
        refusal_case{"wildcard", "app.exe", {"--cache", "--cache-name", "app*"}, 2,
                     "--cache-name \"app*\"" + not_plain},
        refusal_case{"quote", "app.exe", {"--cache", "--cache-name", "say \"hi\""}, 2,
                     "--cache-name \"say \"hi\"\"" + not_plain},
        refusal_case{"control_character", "app.exe", {"--cache", "--cache-name", "a\tb"}, 2,
                     "--cache-name \"a\\x09b\"" + not_plain},
        refusal_case{"empty", "app.exe", {"--cache", "--cache-name", ""}, 2, "--cache-name \"\"" + not_plain},
        refusal_case{"dot", "app.exe", {"--cache", "--cache-name", "."}, 2, "--cache-name \".\"" + not_plain},
        refusal_case{"dot_dot", "app.exe", {"--cache", "--cache-name", ".."}, 2, "--cache-name \"..\"" + not_plain},
        refusal_case{"trailing_dot", "app.exe", {"--cache", "--cache-name", "app."}, 2,
                     "--cache-name \"app.\"" + not_plain},
        refusal_case{"trailing_space", "app.exe", {"--cache", "--cache-name", "app "}, 2,
                     "--cache-name \"app \"" + not_plain},
        refusal_case{"device", "app.exe", {"--cache", "--cache-name", "Com1"}, 2, "--cache-name \"Com1\"" + not_plain},
        refusal_case{"device_with_extension", "app.exe", {"--cache", "--cache-name", "nul.txt"}, 2,
                     "--cache-name \"nul.txt\"" + not_plain},
        refusal_case{"too_long", "app.exe", {"--cache", "--cache-name", std::string(256, 'n')}, 2,
                     "--cache-name \"" + std::string(256, 'n') + "\"" + not_plain},
        refusal_case{"not_utf8", "app.exe", {"--cache", "--cache-name", "caf\xE9"}, 2,
                     "--cache-name \"caf\\xE9\"" + not_plain},
        refusal_case{"default_a_device", "aux.exe", {"--cache"}, 2, default_refused("aux")},
        refusal_case{"default_empty", ".EXE", {"--cache"}, 2, default_refused("")},
        refusal_case{"default_trailing_dot", "app..exe", {"--cache"}, 2, default_refused("app.")},
        refusal_case{"default_trailing_space", "app .exe", {"--cache"}, 2, default_refused("app ")},
        refusal_case{"name_without_cache", "app.exe", {"--cache-name", "app"}, 2,
                     "--cache-name NAME names the folder of the cache mode: give --cache too"},
        refusal_case{"with_uac_admin", "app.exe", {"--cache", "--uac-admin"}, 2,
                     "--cache cannot be given with --uac-admin: an elevated run never uses the cache, in which a "
                     "process of the same user without elevation could plant a library"},
        refusal_case{"with_a_value", "app.exe", {"--cache=yes"}, 2, "--cache takes no value"},
        refusal_case{"name_twice", "app.exe", {"--cache", "--cache-name", "a", "--cache-name=b"}, 2,
                     "--cache-name given twice"},
        refusal_case{"manifest_requiring_administrator", "app.exe", {"--cache", "--manifest", "S/admin.xml"}, 1,
                     "S/admin.xml: its requestedExecutionLevel level=\"requireAdministrator" + elevation_refused},
        refusal_case{"manifest_asking_the_highest_available", "app.exe", {"--cache", "--manifest", "S/highest.xml"}, 1,
                     "S/highest.xml: its requestedExecutionLevel level=\"highestAvailable" + elevation_refused}),
    label_name());

// Without --cache the same manifests pack, and with it one that asks for no
// elevation does.
TEST(cache_mode, a_manifest_without_elevation_packs) {
    scratch s;
    make_app(s / "app", 100);
    write_text(s / "invoker.xml", manifest_asking("asInvoker"));
    write_text(s / "admin.xml", manifest_asking("requireAdministrator"));
    // Shows that --manifest and --cache go together, so the refusals above come from the level
    // asked for.
    const run_result cached =
        pack(pack_args(s / "app", s / "cached.exe", {"--quiet", "--cache", "--manifest", (s / "invoker.xml").string()}));
    EXPECT_EQ(cached.status, 0) << cached.err;
    // The very manifest that is refused beside --cache packs in the per-run mode.
    const run_result admin =
        pack(pack_args(s / "app", s / "admin.exe", {"--quiet", "--manifest", (s / "admin.xml").string()}));
    EXPECT_EQ(admin.status, 0) << admin.err;
}

}  // namespace

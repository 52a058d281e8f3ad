// Canonical paths: the final path without its extended-length prefixes, and
// the directory part in short form with the file name kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "paths/canonical_path.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

// A file and every directory above it; a name without a directory lies in
// the current one, which the fake names "".
void add_file(const std::u16string& given) {
    // Both maps get plain names as keys, so an extended-length input and its plain spelling share
    // one entry.
    std::u16string path = fake_plain_name(given);  // where the world keeps an extended-length path's entry
    world().files[path] = "MZ";
    if (path.find(u'\\') == std::u16string::npos) world().directories.insert(u"");
    for (size_t cut = path.rfind(u'\\'); cut != std::u16string::npos && cut > 0; cut = path.rfind(u'\\', cut - 1))
        world().directories.insert(path.substr(0, cut));
}

// The Abort is a quick exit with status 3 and nothing on either output stream. `quick` is what
// tells it from an ordinary exit with a status, so a test for the Abort has to check both.
void expect_abort(const fake_outcome& outcome) {
    EXPECT_TRUE(outcome.exited);
    EXPECT_TRUE(outcome.quick);
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(outcome.stdout_text + outcome.stderr_text, "");
}

// Fill value of the buffers. It is not zero, so a stray terminator behind the room shows up just
// as a stray character does.
constexpr char16_t untouched = 0xAAAA;

// What one operation left behind. `text` stays empty when the run exited, so check
// `outcome.exited` before taking an empty text for a result.
struct canonical_result {
    fake_outcome outcome;
    std::u16string text;
};

// Runs `operation` on a buffer of `room` units holding `path`, followed by
// guard units that must never be written.
canonical_result on_buffer(const std::u16string& path, uint32_t room,
                           const std::function<void(char16_t*)>& operation) {
    // The input may be longer than the room, so the larger of the two sets the size:
    // 'C:\x\app.exe' with a room of 12 needs 12 + 1 units and gets 13 + 8 = 21. The guard units
    // begin behind the larger one; with an empty `path` and a room above zero that is exactly at
    // the room.
    std::vector<char16_t> buffer(std::max<size_t>(room, path.size() + 1) + 8, untouched);
    std::copy(path.begin(), path.end(), buffer.begin());
    buffer[path.size()] = 0;
    canonical_result result;
    // An Abort inside the operation ends only the fake run and comes back as the outcome, so the
    // guard check below is made for aborted runs too.
    result.outcome = run_on_fake_world([&] {
        operation(buffer.data());
        return 0;
    });
    EXPECT_TRUE(std::all_of(buffer.begin() + std::max<size_t>(room, path.size() + 1), buffer.end(),
                            [](char16_t u) { return u == untouched; }))
        << "written past the room";
    // After an Abort the buffer's content is no result, and nothing promises that it is
    // terminated; it is read only after a normal return.
    if (!result.outcome.exited) result.text = buffer.data();
    return result;
}

// ---------------------------------------------------------------- final path

enum class on_disk { file, directory, nothing };

// One row of the table below. `room` counts the terminator: a text of 16 units needs a room of 17.
struct resolve_case {
    const char* label;
    on_disk kind;
    std::u16string input;
    // An empty text leaves `final_paths` without an entry, and the fake then answers by its
    // default.
    std::u16string final_path;  // what the platform reports; empty: "\\?\" and the input
    uint32_t room;
    std::u16string output;  // empty: the Abort
    // The default is a marker and not an empty text, because empty already stands for the Abort.
    std::u16string output_in_place = u"(same)";  // where one buffer serves as input and output
};

// A case run with the output in a buffer of its own, or in place.
struct resolve_run {
    // Carries the suffix for the way of running, since `c.label` is the same for both runs of a
    // case.
    std::string label;
    resolve_case c;
    bool in_place;
};

// Found by the test library through the parameter's namespace; without it a failure would print
// the structure's raw bytes in place of the label.
void PrintTo(const resolve_run& run, std::ostream* out) { *out << run.label; }

class resolve_final_path_case : public ::testing::TestWithParam<resolve_run> {};

TEST_P(resolve_final_path_case, gives_the_canonical_text) {
    const resolve_case& c = GetParam().c;
    const bool in_place = GetParam().in_place;
    // A directory is added as a file first so that its parents get registered, and is then moved
    // from the files to the directories. For `nothing` the world stays empty and the open has to
    // fail.
    if (c.kind != on_disk::nothing) add_file(c.input);
    if (c.kind == on_disk::directory) {
        world().files.erase(c.input);
        world().directories.insert(c.input);
    }
    if (!c.final_path.empty()) world().final_paths[c.input] = c.final_path;

    canonical_result result;
    if (in_place) {
        // One pointer is both output and input, so whatever is written to the output replaces the
        // input as well.
        result = on_buffer(c.input, c.room, [&](char16_t* path) { resolve_final_path(path, path, c.room, true); });
    } else {
        // A copy of its own lets the check below notice a write through the input pointer. The
        // output buffer starts as an empty text, so nothing of the input can be mistaken for a
        // result.
        std::u16string input = c.input;
        result = on_buffer(u"", c.room,
                           [&](char16_t* output) { resolve_final_path(output, input.c_str(), c.room, true); });
        EXPECT_TRUE(input == c.input) << "the input changed";
    }
    // Only an in-place run looks at the second expectation, and only where a case sets it; an
    // expected text that is still empty then selects the Abort.
    std::u16string expected = in_place && c.output_in_place != u"(same)" ? c.output_in_place : c.output;
    if (expected.empty()) {
        expect_abort(result.outcome);
    } else {
        EXPECT_FALSE(result.outcome.exited);
        EXPECT_EQ(utf8(result.text), utf8(expected));
    }
    // Handles are held to be closed only after a normal return. A run that aborts with the file
    // open is not measured by this.
    if (!result.outcome.exited) {
        for (const auto& [value, handle] : world().handles) EXPECT_TRUE(handle.closed) << "handle left open";
    }
}

// The rows with a small room surround the limit: the platform's 16 units and a terminator fit into
// 17 and abort at 16, although the 12 units left without the prefix would fit. A UNC prefix turns
// into two backslashes, while a volume name keeps its prefix. 'tool.exe' is the one row whose
// result depends on sharing the buffer: apart it loses the prefix, in place it keeps it.
const resolve_case resolve_cases[] = {
    {"local", on_disk::file, u"C:\\Users\\user1\\app.exe", u"", 4097, u"C:\\Users\\user1\\app.exe"},
    {"normalised_by_the_platform", on_disk::file, u"C:\\Users\\user1\\APP~1.EXE",
     u"\\\\?\\C:\\Users\\user1\\app.exe", 4097,
     u"C:\\Users\\user1\\app.exe"},
    {"unc", on_disk::file, u"\\\\server\\share\\dir\\app.exe", u"\\\\?\\UNC\\server\\share\\dir\\app.exe", 2048,
     u"\\\\server\\share\\dir\\app.exe"},
    {"volume_name_keeps_its_prefix", on_disk::file, u"C:\\m\\app.exe", u"\\\\?\\Volume{1234}\\app.exe", 2048,
     u"\\\\?\\Volume{1234}\\app.exe"},
    // The text behind the prefix is the input itself: the input is taken, drive letter or not.
    {"input_behind_the_prefix", on_disk::file, u"tool.exe", u"", 2048, u"tool.exe", u"\\\\?\\tool.exe"},
    // '\\?\C:\x\app.exe' is 16 units.
    {"final_path_of_room_minus_one", on_disk::file, u"C:\\x\\app.exe", u"", 17, u"C:\\x\\app.exe"},
    {"final_path_of_room_units", on_disk::file, u"C:\\x\\app.exe", u"", 16, u""},
    {"input_longer_than_the_room", on_disk::file, u"C:\\x\\app.exe", u"", 12, u""},
    {"missing_file", on_disk::nothing, u"C:\\x\\gone.exe", u"", 2048, u""},
    {"directory", on_disk::directory, u"C:\\x\\dir", u"", 2048, u""},
};

std::vector<resolve_run> resolve_runs() {
    std::vector<resolve_run> runs;
    for (const resolve_case& c : resolve_cases) {
        // Each case runs twice, so the ten rows give twenty tests. The suffixes keep the labels
        // distinct, which the test library demands of parameter names.
        runs.push_back({std::string(c.label) + "_apart", c, false});
        runs.push_back({std::string(c.label) + "_in_place", c, true});
    }
    return runs;
}

INSTANTIATE_TEST_SUITE_P(cases, resolve_final_path_case, ::testing::ValuesIn(resolve_runs()), label_name());

TEST(resolve_final_path, opens_for_querying_looks_up_calls_and_closes_in_that_order) {
    add_file(u"C:\\x\\app.exe");
    on_buffer(u"C:\\x\\app.exe", 4097, [](char16_t* path) { resolve_final_path(path, path, 4097, true); });
    // The complete call list is compared, so an additional recorded call fails the test as much as
    // a missing or reordered one. The handle of the open, 0x100, must be the one queried and the
    // one closed, and the room is passed on unreduced as 4097.
    EXPECT_EQ(world().calls, (std::vector<std::string>{
                                 "CreateFileW(C:\\x\\app.exe, 0x0, 0x7, 3, 0x80)",
                                 "GetModuleHandleA(Kernel32.dll)",
                                 "GetProcAddress(module, GetFinalPathNameByHandleW)",
                                 "GetFinalPathNameByHandleW(0x100, 4097, 0)",
                                 "CloseHandle(0x100)",
                             }));
}

TEST(resolve_final_path, looks_the_function_up_anew_at_every_call) {
    add_file(u"C:\\x\\APP~1.EXE");
    world().final_paths[u"C:\\x\\APP~1.EXE"] = u"\\\\?\\C:\\x\\app.exe";
    // The function is absent for the first run and present for the second, both in one world whose
    // call list carries on. A lookup result kept from the first run would leave 'APP~1.EXE' in the
    // second text as well.
    world().has_final_path_function = false;
    auto resolve = [](char16_t* p) { resolve_final_path(p, p, 64, true); };
    canonical_result without = on_buffer(u"C:\\x\\APP~1.EXE", 64, resolve);
    world().has_final_path_function = true;
    canonical_result with = on_buffer(u"C:\\x\\APP~1.EXE", 64, resolve);
    EXPECT_EQ(utf8(without.text), "C:\\x\\APP~1.EXE");
    EXPECT_EQ(utf8(with.text), "C:\\x\\app.exe");
    // Two module lookups but a single query: the first run searched for the function and, not
    // finding it, went on without calling it.
    EXPECT_EQ(calls_named("GetModuleHandleA").size(), 2u);
    EXPECT_EQ(calls_named("GetFinalPathNameByHandleW").size(), 1u);
}

// No final path from the platform: the input stands, and the prefix steps act on it.
struct no_final_path_case {
    const char* label;
    bool function_missing;  // else the call fails with 0
    std::u16string input;
    std::u16string output;
};

void PrintTo(const no_final_path_case& c, std::ostream* out) { *out << c.label; }

class resolve_without_final_path : public ::testing::TestWithParam<no_final_path_case> {};

TEST_P(resolve_without_final_path, keeps_the_input) {
    const no_final_path_case& c = GetParam();
    add_file(c.input);
    // The arguments are the call's name, which call of that name fails, counted from 1, and the
    // error it sets.
    if (c.function_missing) world().has_final_path_function = false;
    else fail_call("GetFinalPathNameByHandleW", 1, 5);
    canonical_result result = on_buffer(c.input, 2048, [](char16_t* p) { resolve_final_path(p, p, 2048, true); });
    EXPECT_FALSE(result.outcome.exited);
    EXPECT_EQ(utf8(result.text), utf8(c.output));
    // The file was opened before the lookup, so its handle has to be closed on this path too, and
    // only once.
    EXPECT_EQ(calls_named("CloseHandle").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    cases, resolve_without_final_path,
    ::testing::Values(no_final_path_case{"missing_plain", true, u"C:\\x\\APP~1.EXE", u"C:\\x\\APP~1.EXE"},
                      no_final_path_case{"missing_extended", true, u"\\\\?\\C:\\x\\app.exe", u"C:\\x\\app.exe"},
                      no_final_path_case{"missing_unc", true, u"\\\\?\\UNC\\server\\share\\app.exe",
                                         u"\\\\server\\share\\app.exe"},
                      no_final_path_case{"failing_plain", false, u"C:\\x\\APP~1.EXE", u"C:\\x\\APP~1.EXE"}),
    label_name());

TEST(resolve_final_path, two_inputs_of_one_file_give_one_text) {
    add_file(u"C:\\Program Files\\Tool\\app.exe");
    add_file(u"C:\\PROGRA~1\\Tool\\APP.EXE");
    // Only the short spelling needs an entry; the long one gets its own text behind the prefix by
    // default. The rooms differ as well, 2048 and 4097, and must not influence the text.
    world().final_paths[u"C:\\PROGRA~1\\Tool\\APP.EXE"] = u"\\\\?\\C:\\Program Files\\Tool\\app.exe";
    canonical_result a = on_buffer(u"C:\\Program Files\\Tool\\app.exe", 2048,
                                   [](char16_t* p) { resolve_final_path(p, p, 2048, true); });
    canonical_result b =
        on_buffer(u"C:\\PROGRA~1\\Tool\\APP.EXE", 4097, [](char16_t* p) { resolve_final_path(p, p, 4097, true); });
    EXPECT_EQ(utf8(a.text), "C:\\Program Files\\Tool\\app.exe");
    EXPECT_EQ(utf8(b.text), utf8(a.text));
}

TEST(resolve_final_path, an_input_that_cannot_be_opened_ends_the_run_before_the_lookup) {
    canonical_result result =
        on_buffer(u"C:\\x\\gone.exe", 2048, [](char16_t* p) { resolve_final_path(p, p, 2048, true); });
    expect_abort(result.outcome);
    // The open comes first, so a failure there leaves no trace of a module lookup.
    EXPECT_TRUE(calls_named("GetModuleHandleA").empty());
}

TEST(resolve_final_path, resolve_off_is_a_plain_copy) {
    // The file does not exist and the name has a prefix: with resolving off neither matters, as
    // nothing is opened and the prefix is copied along.
    std::u16string input = u"\\\\?\\C:\\not\\there.exe";
    canonical_result copied =
        on_buffer(u"", 64, [&](char16_t* output) { resolve_final_path(output, input.c_str(), 64, false); });
    EXPECT_EQ(utf8(copied.text), utf8(input));
    EXPECT_TRUE(world().calls.empty());
    // The input has 20 units. A room of 20 leaves none for the terminator, so the copy aborts
    // instead of cutting the text; 21 would be enough.
    canonical_result too_long = on_buffer(u"", static_cast<uint32_t>(input.size()), [&](char16_t* output) {
        resolve_final_path(output, input.c_str(), static_cast<uint32_t>(input.size()), false);
    });
    expect_abort(too_long.outcome);
}

// ---------------------------------------------------------------- short form

void program_files() {
    // Only the directory with the file gets a short form. Its text covers the whole path,
    // 'PROGRA~1' included, so the parent needs no entry of its own.
    world().directories.insert(u"C:\\Program Files");
    world().directories.insert(u"C:\\Program Files\\Tool");
    world().short_paths[u"C:\\Program Files\\Tool"] = u"C:\\PROGRA~1\\Tool";
}

// `setup` is a function because the table is built before a test runs; the world has to be
// prepared inside the test itself.
struct shorten_case {
    const char* label;
    std::u16string path;
    std::function<void()> setup;
    uint32_t room;
    std::u16string output;  // empty: the Abort
};

void PrintTo(const shorten_case& c, std::ostream* out) { *out << c.label; }

class shorten_directory_part_case : public ::testing::TestWithParam<shorten_case> {};

TEST_P(shorten_directory_part_case, gives_the_short_directory_and_the_long_file_name) {
    const shorten_case& c = GetParam();
    c.setup();
    canonical_result result = on_buffer(c.path, c.room, [&](char16_t* p) { shorten_directory_part(p, c.room); });
    if (c.output.empty()) {
        expect_abort(result.outcome);
    } else {
        EXPECT_FALSE(result.outcome.exited);
        EXPECT_EQ(utf8(result.text), utf8(c.output));
        // Checked only after a normal return; an aborted run may leave blocks allocated.
        EXPECT_EQ(world().heap_blocks, 0) << "a buffer was not released";
    }
}

// Three rows fail at successive steps. 'C:\DDDDDD~1' has 11 units and exceeds a room of 7 by
// itself. 'C:\DD~1' fills 8 with its terminator, leaving nothing for the backslash. 'C:\D~1' and a
// backslash fill 8, leaving nothing for 'ab'. In each the original path did fit, so the Abort
// comes from the longer short form. A failed query keeps the long path, whereas a failed
// allocation aborts.
const shorten_case shorten_cases[] = {
    {"file_name_kept_long", u"C:\\Program Files\\Tool\\Long Name.exe", program_files, 4097,
     u"C:\\PROGRA~1\\Tool\\Long Name.exe"},
    {"no_backslash_shortened_whole", u"Program Files",
     [] {
         world().directories.insert(u"Program Files");
         world().short_paths[u"Program Files"] = u"PROGRA~1";
     },
     4097, u"PROGRA~1"},
    {"trailing_backslash_kept", u"C:\\Program Files\\Tool\\", program_files, 4097, u"C:\\PROGRA~1\\Tool\\"},
    {"no_short_form", u"C:\\Missing Dir\\app.exe", [] {}, 4097, u"C:\\Missing Dir\\app.exe"},
    {"components_without_short_names", u"C:\\Tools\\app.exe", [] { world().directories.insert(u"C:\\Tools"); }, 4097,
     u"C:\\Tools\\app.exe"},
    {"query_failing_keeps_it_long", u"C:\\Program Files\\Tool\\app.exe",
     [] {
         program_files();
         fail_call("GetShortPathNameW", 1, 5);
     },
     4097, u"C:\\Program Files\\Tool\\app.exe"},
    {"exact_room", u"C:\\Tools\\app.exe", [] { world().directories.insert(u"C:\\Tools"); }, 17,
     u"C:\\Tools\\app.exe"},
    {"short_form_longer_than_the_room", u"C:\\D\\a",
     [] {
         world().directories.insert(u"C:\\D");
         world().short_paths[u"C:\\D"] = u"C:\\DDDDDD~1";
     },
     7, u""},
    {"backslash_does_not_fit", u"C:\\D\\ab",
     [] {
         world().directories.insert(u"C:\\D");
         world().short_paths[u"C:\\D"] = u"C:\\DD~1";
     },
     8, u""},
    {"file_name_does_not_fit", u"C:\\D\\ab",
     [] {
         world().directories.insert(u"C:\\D");
         world().short_paths[u"C:\\D"] = u"C:\\D~1";
     },
     8, u""},
    {"file_name_copy_not_allocated", u"C:\\Program Files\\Tool\\app.exe",
     [] {
         program_files();
         fail_call("_wcsdup", 1, 8);
     },
     4097, u""},
    {"short_form_buffer_not_allocated", u"C:\\Program Files\\Tool\\app.exe",
     [] {
         program_files();
         fail_call("malloc", 1, 8);
     },
     4097, u""},
};

INSTANTIATE_TEST_SUITE_P(cases, shorten_directory_part_case, ::testing::ValuesIn(shorten_cases),
                         label_name());

TEST(shorten_directory_part, asks_once_for_the_text_of_the_directory_only_into_the_paths_room) {
    program_files();
    on_buffer(u"C:\\Program Files\\Tool\\app.exe", 4097, [](char16_t* p) { shorten_directory_part(p, 4097); });
    // The directory is passed without its last backslash and without the file name, and the size
    // is the path's room, so no earlier query asks for the length.
    EXPECT_EQ(calls_named("GetShortPathNameW"),
              std::vector<std::string>{"GetShortPathNameW(C:\\Program Files\\Tool, 4097)"});
    // The size is in bytes: 4097 units of two bytes each make 8194.
    EXPECT_EQ(calls_named("malloc"), std::vector<std::string>{"malloc(8194)"});
}

TEST(shorten_directory_part, without_a_short_form_asks_once_and_releases_its_buffer) {
    // The directory is not in the world, so the query finds nothing; the buffer was allocated
    // before that and has to be released on this way out too.
    on_buffer(u"C:\\Missing Dir\\app.exe", 4097, [](char16_t* p) { shorten_directory_part(p, 4097); });
    EXPECT_EQ(calls_named("GetShortPathNameW").size(), 1u);
    EXPECT_EQ(world().heap_blocks, 0);
}

}  // namespace

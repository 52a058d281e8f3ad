// The cache mode on the fake world: the first run installs the version
// into {CACHE_DIR}\tovras\NAME\KEY and runs it in its own process; a later
// run reuses the folder only when it is private and whole as its index
// says, else installs it again; whatever keeps the cache from being used
// safely falls back to the per-run mode; the sweep after an install removes
// only what no run holds and nobody used.
#include <gtest/gtest.h>

#include <algorithm>  // std::count_if
#include <string>
#include <vector>

#include "launcher/cache/cache_sweep.h"
#include "launcher/run_sequence.h"
#include "payload/archive_format.h"
#include "payload/payload_state.h"
#include "tests/support/archive_builder.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

const std::vector<payload_file> files = {
    {u"main.dll", "MZ main"}, {u"lib\\data.txt", "data"}, {u"lib\\deep\\more.bin", "more bytes"}};
const std::string stream = record_stream(files);
const std::u16string base = u"C:\\Users\\user1\\AppData\\Local\\tovras";
const std::u16string app = base + u"\\app";
const std::string seal = stream_seal(stream, seal_version, seal_mode_cache);
const std::u16string key = utf16(seal_key_text(seal));
const std::u16string version = app + u"\\" + key;
const std::u16string per_run_dir = u"C:\\Users\\user1\\AppData\\Local\\Temp\\onefile_4120_133537590000000000";
constexpr uint64_t day = 24ull * 3600 * 10000000;

std::string cache_record_bytes(const std::u16string& name, uint16_t longest, uint16_t main) {
    std::string bytes = "TVCR";
    auto put16 = [&](uint32_t value) {
        bytes += static_cast<char>(value & 0xFF);
        bytes += static_cast<char>(value >> 8);
    };
    put16(1);
    put16(longest);
    put16(main);
    put16(static_cast<uint32_t>(name.size()));
    for (char16_t unit : name) put16(unit);
    return bytes;
}

int32_t run_code_seven(int32_t, char16_t**) { return 7; }

// A cache-mode image of `files`, NAME "app", its main library loadable from
// every folder that a run may use; the per-run mode's child ends with 9.
void use_cache_image() {
    use_archive(files);
    set_seal(seal);
    world().has_cache_record = true;
    world().cache_record = cache_record_bytes(u"app", 17, 8);
    world().child_template.exit_code = 9;
}

// Runs the launcher as a new process would, on the world as it stands:
// the last run's process has ended (its handles closed, its files deleted
// on close gone), and the new one has an id and a start of its own.
fake_outcome run_again(void (*scripted)() = nullptr) {
    std::vector<os_handle> open;
    for (const auto& [value, record] : world().handles)
        if (!record.closed && record.kind == fake_handle_kind::file) open.push_back(reinterpret_cast<os_handle>(value));
    for (os_handle handle : open) os_close_handle(handle);
    ++world().process_id;
    world().system_time += 10000000;
    reset_launcher_state();
    world().calls.clear();
    world().call_counts.clear();
    if (scripted) scripted();
    return run_on_fake_world([] { return run_launcher(); });
}

// Registers the main library in `folder`, so that a load from there runs.
void library_in(const std::u16string& folder) {
    world().libraries[folder + u"\\main.dll"].exports["run_code"] = reinterpret_cast<os_proc>(&run_code_seven);
}

std::vector<std::u16string> staging_folders() {
    std::vector<std::u16string> found;
    for (const std::u16string& dir : world().directories)
        if (dir.rfind(app + u"\\", 0) == 0 && dir.find(u".tmp") != std::u16string::npos) found.push_back(dir);
    return found;
}

// The files that a run opened below `folder`.
int writes_below(const std::u16string& folder) {
    return static_cast<int>(std::count_if(world().calls.begin(), world().calls.end(), [&](const std::string& call) {
        return call.rfind("CreateFileW(" + utf8(folder) + "\\", 0) == 0;
    }));
}

// The files that a run extracted into a staging folder of its own.
int installed_files() {
    return static_cast<int>(std::count_if(world().calls.begin(), world().calls.end(), [&](const std::string& call) {
        return call.rfind("CreateFileW(" + utf8(version) + ".", 0) == 0 && call.find(".tmp\\") != std::string::npos;
    }));
}

bool started_child() { return !calls_named("CreateProcessW").empty(); }

class cache_mode : public ::testing::Test {
protected:
    void SetUp() override {
        use_cache_image();
        library_in(version);
    }
    // The first run, which installs.
    fake_outcome install() {
        fake_outcome first = run_on_fake_world([] { return run_launcher(); });
        EXPECT_TRUE(first.exited);
        EXPECT_EQ(first.status, 7) << first.stderr_text;
        return first;
    }
};

TEST_F(cache_mode, a_first_run_installs_the_version_and_runs_it_in_its_own_process) {
    install();
    EXPECT_FALSE(started_child());
    for (const payload_file& file : files) EXPECT_EQ(world().files[version + u"\\" + file.name], file.content);
    EXPECT_TRUE(world().files.count(version + u".index"));
    EXPECT_TRUE(world().files.count(version + u".lock"));
    EXPECT_TRUE(staging_folders().empty());
    EXPECT_EQ(world().environment[u"TOVRAS_ONEFILE_PARENT"], u"4120");
    EXPECT_EQ(world().environment.count(u"TOVRAS_ONEFILE_PER_RUN"), 0u);
    // The folders are the user's alone, and no handler outlives the install.
    for (const std::u16string& folder : {base, app, version}) {
        const fake_directory_security& given = world().directory_security[folder];
        EXPECT_EQ(given.owner, world().token_user) << utf8(folder);
        EXPECT_TRUE(given.dacl_protected) << utf8(folder);
        ASSERT_EQ(given.entries.size(), 1u) << utf8(folder);
        EXPECT_EQ(given.entries[0].sid, world().token_user);
    }
    EXPECT_EQ(world().console_handler, nullptr);
}

TEST_F(cache_mode, a_later_run_writes_nothing_and_takes_no_handler) {
    install();
    fake_outcome warm = run_again();
    EXPECT_EQ(warm.status, 7);
    EXPECT_EQ(writes_below(version), 0);
    EXPECT_EQ(installed_files(), 0);
    // Its folders are judged as they stand, none made again.
    EXPECT_TRUE(calls_named("CreateDirectoryW").empty());
    EXPECT_TRUE(calls_named("SetConsoleCtrlHandler").empty());
    EXPECT_TRUE(calls_named("SHGetFolderPathW").empty());
    EXPECT_EQ(calls_named("LoadLibraryExW").size(), 1u);
    EXPECT_EQ(calls_named("LoadLibraryExW")[0].rfind("LoadLibraryExW(" + utf8(version) + "\\main.dll", 0), 0u);
    // A library runs in this process: no child, and no job for one.
    EXPECT_TRUE(calls_named("CreateJobObjectW").empty());
}

// What a version's folder may have met between two runs, and whether the
// next run must install it again.
struct damage_case {
    const char* label;
    void (*damage)();
    bool reinstalls;
};

void PrintTo(const damage_case& c, std::ostream* os) { *os << c.label; }

class cache_damage : public cache_mode, public ::testing::WithParamInterface<damage_case> {};

TEST_P(cache_damage, is_repaired_by_the_next_run_which_then_runs) {
    install();
    GetParam().damage();
    fake_outcome next = run_again();

    EXPECT_EQ(next.status, 7) << next.stderr_text;
    EXPECT_FALSE(started_child());
    EXPECT_EQ(installed_files(), GetParam().reinstalls ? 3 : 0);
    for (const payload_file& file : files) EXPECT_EQ(world().files[version + u"\\" + file.name], file.content);
    EXPECT_TRUE(staging_folders().empty());
    // Repaired, the version is reused as it is by the run after.
    EXPECT_EQ(run_again().status, 7);
    EXPECT_EQ(installed_files(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    cases, cache_damage,
    ::testing::Values(
        damage_case{"nothing", [] {}, false},
        damage_case{"a_file_the_application_added", [] { world().files[version + u"\\lib\\new.txt"] = "x"; }, false},
        damage_case{"a_file_deleted", [] { world().files.erase(version + u"\\lib\\data.txt"); }, true},
        damage_case{"a_file_truncated", [] { world().files[version + u"\\lib\\deep\\more.bin"] = "more"; }, true},
        damage_case{"a_time_changed", [] { world().file_times[version + u"\\main.dll"] += 1; }, true},
        damage_case{"all_files_deleted_the_folders_kept",
                    [] {
                        for (const payload_file& file : files) world().files.erase(version + u"\\" + file.name);
                    },
                    true},
        damage_case{"a_packed_file_replaced_by_a_folder",
                    [] {
                        world().files.erase(version + u"\\lib\\data.txt");
                        world().directories.insert(version + u"\\lib\\data.txt");
                    },
                    true},
        damage_case{"the_index_removed", [] { world().files.erase(version + u".index"); }, true},
        damage_case{"the_index_cut_short", [] { world().files[version + u".index"].resize(40); }, true},
        damage_case{"the_index_of_another_key", [] { world().files[version + u".index"][10] ^= 1; }, true},
        damage_case{"the_index_with_a_name_leading_out",
                    [] {
                        std::string& index = world().files[version + u".index"];
                        // The first record's name "main.dll" made "..\ain.dll".
                        index[30] = '.', index[32] = '.', index[34] = '\\';
                    },
                    true},
        damage_case{"the_version_folder_owned_by_another",
                    [] { world().directory_facts[version].owner = "S-1-5-21-9-9-9-500"; }, true},
        damage_case{"the_version_folder_writable_by_everyone",
                    [] { world().directory_facts[version].entries.push_back({0, 3, 0x1F01FF, "S-1-1-0"}); }, true},
        damage_case{"the_version_folder_a_link",
                    [] {
                        world().links[version] = fake_link{u"C:\\Elsewhere", true};
                    },
                    true}));

TEST_F(cache_mode, a_folder_that_another_run_installed_meanwhile_is_used_and_the_staging_folder_removed) {
    install();
    std::string index = world().files[version + u".index"];
    // The warm check misses the version (its third inspection, after the
    // base's and the application folder's, fails), as a run misses one that
    // another run is installing; the rename then finds it whole.
    fake_outcome again = run_again([] { fail_call("GetSecurityInfo", 3, 5); });
    EXPECT_EQ(again.status, 7);
    EXPECT_EQ(installed_files(), 3);
    EXPECT_TRUE(staging_folders().empty());
    EXPECT_EQ(world().files[version + u".index"], index);
}

// Where the cache cannot be used safely, the run is today's per-run run:
// a child, the unpack directory removed, nothing of the cache made.
struct fallback_case {
    const char* label;
    void (*setup)();
};

void PrintTo(const fallback_case& c, std::ostream* os) { *os << c.label; }

class cache_fallback : public ::testing::TestWithParam<fallback_case> {};

TEST_P(cache_fallback, runs_the_per_run_mode_with_the_same_behaviour) {
    use_cache_image();
    library_in(version);
    GetParam().setup();
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    EXPECT_EQ(outcome.status, 9) << outcome.stderr_text;
    EXPECT_TRUE(started_child());
    EXPECT_FALSE(world().directories.count(per_run_dir));
    EXPECT_FALSE(world().directories.count(version));
    EXPECT_TRUE(staging_folders().empty());
    // The nested instance is told that it is one.
    EXPECT_EQ(world().environment[u"TOVRAS_ONEFILE_PER_RUN"], u"1");
}

INSTANTIATE_TEST_SUITE_P(
    cases, cache_fallback,
    ::testing::Values(
        fallback_case{"an_elevated_token", [] { world().token_elevated = true; }},
        fallback_case{"a_high_integrity_token", [] { world().token_integrity = 0x3000; }},
        fallback_case{"an_elevated_token_whose_level_reads_0",
                      [] {
                          world().token_elevated = true;
                          world().token_integrity = 0;
                      }},
        fallback_case{"no_local_application_data_folder",
                      [] {
                          world().local_app_data_value.clear();
                          world().known_folders.erase(28);
                      }},
        fallback_case{"a_base_that_is_a_file", [] { world().files[base] = "x"; }},
        // The second creation is the base's, after its parent's.
        fallback_case{"a_base_that_cannot_be_made", [] { fail_call("CreateDirectoryW", 2, 5 /* ERROR_ACCESS_DENIED */); }},
        fallback_case{"a_base_owned_by_another",
                      [] {
                          world().directories.insert(base);
                          world().directory_facts[base] = {0, "S-1-5-32-544", true, {}, 0};
                      }},
        fallback_case{"an_application_folder_that_others_may_write",
                      [] {
                          world().directories.insert(base);
                          world().directories.insert(app);
                          world().directory_facts[base] = {0, world().token_user, true, {}, 0};
                          world().directory_facts[app] = {
                              0, world().token_user, true, {{0, 0, 0x1F01FF, "S-1-5-32-545"}}, 0};
                      }},
        fallback_case{"a_base_that_is_a_link",
                      [] {
                          world().directories.insert(u"C:\\Elsewhere");
                          world().links[base] = fake_link{u"C:\\Elsewhere", true};
                          world().directory_facts[base] = {0, world().token_user, true, {}, 0};
                      }},
        fallback_case{"a_full_volume", [] { world().disk_free = 10; }},
        fallback_case{"a_staging_folder_that_cannot_be_made",
                      [] {
                          world().directories.insert(base);
                          world().directories.insert(app);
                          world().directory_facts[base] = {0, world().token_user, true, {}, 0};
                          world().directory_facts[app] = {0, world().token_user, true, {}, 0};
                          // Folders that exist are judged, not made again: the staging
                          // folder's is the first creation.
                          fail_call("CreateDirectoryW", 1, 5);
                      }},
        fallback_case{"a_lock_held_by_a_sweep",
                      [] {
                          world().directories.insert(base);
                          world().directories.insert(app);
                          world().directory_facts[base] = {0, world().token_user, true, {}, 0};
                          world().directory_facts[app] = {0, world().token_user, true, {}, 0};
                          world().files[version + u".lock"] = "";
                          world().opened_elsewhere[version + u".lock"] = {0x80000000u, 0};
                      }},
        fallback_case{"a_main_entry_path_that_would_not_fit",
                      [] { world().cache_record = cache_record_bytes(u"app", 1023, 1000); }},
        fallback_case{"an_entry_path_that_would_not_fit", [] {
                          world().environment[u"TOVRAS_ONEFILE_CACHE"] = u"C:\\" + std::u16string(2990, u'c');
                          world().cache_record = cache_record_bytes(u"app", 1023, 8);
                      }}));

// What the prologue refused, the cache mode reports before it looks at the
// token or any folder: a refused signature (the Header failure) before a
// refused cache record (the Decode failure).
struct refusal_case {
    const char* label;
    void (*setup)();
    const char* line;
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.label; }

class cache_refusal : public ::testing::TestWithParam<refusal_case> {};

const char header_failure[] = "Error, couldn't find attached data header.\n";
const char decode_failure[] = "Error, couldn't decode attached data.\n";

TEST_P(cache_refusal, ends_the_run_before_the_token_or_a_folder_is_looked_at) {
    use_cache_image();
    GetParam().setup();
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.stdout_text, GetParam().line);
    EXPECT_TRUE(calls_named("GetTokenInformation").empty());
    EXPECT_TRUE(calls_named("CreateDirectoryW").empty());
    EXPECT_FALSE(started_child());
}

INSTANTIATE_TEST_SUITE_P(
    cases, cache_refusal,
    ::testing::Values(
        refusal_case{"a_refused_signature", [] { set_resource("JOX"); }, header_failure},
        refusal_case{"no_cache_record", [] { world().has_cache_record = false; }, decode_failure},
        refusal_case{"a_record_of_another_version",
                     [] { world().cache_record[4] = 2; }, decode_failure},
        refusal_case{"a_record_whose_name_is_not_plain",
                     [] { world().cache_record = cache_record_bytes(u"a/b", 17, 8); }, decode_failure},
        refusal_case{"a_refused_signature_and_no_record",
                     [] {
                         set_resource("JOX");
                         world().has_cache_record = false;
                     },
                     header_failure}),
    label_name());

// A first instance handed the per-run mode (the variable set by whoever
// started it) runs that mode and hands it on to its own child; the nested
// instance of such a run runs the application from its first instance's
// directory, the variable gone before the application's code runs.
TEST(cache_mode_handed, a_first_instance_runs_the_per_run_mode_and_hands_it_on) {
    use_cache_image();
    world().environment[u"TOVRAS_ONEFILE_PER_RUN"] = u"1";
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    EXPECT_EQ(outcome.status, 9) << outcome.stderr_text;
    EXPECT_TRUE(started_child());
    EXPECT_FALSE(world().directories.count(base));
    EXPECT_FALSE(world().directories.count(per_run_dir));
    EXPECT_EQ(world().environment[u"TOVRAS_ONEFILE_PER_RUN"], u"1");
}

TEST(cache_mode_handed, the_nested_instance_runs_the_application_from_its_first_instances_directory) {
    use_cache_image();
    const std::u16string first_dir = u"C:\\Users\\user1\\AppData\\Local\\Temp\\onefile_4000_133537590000000000";
    library_in(first_dir);
    world().environment[u"TOVRAS_ONEFILE_PER_RUN"] = u"1";
    world().environment[u"TOVRAS_ONEFILE_PARENT"] = u"4000";
    world().environment[u"TOVRAS_ONEFILE_START"] = u"133537590000000000";
    world().processes[4000] = fake_process{world().module_path};
    world().parent_process_id = 4000;
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 7) << outcome.stderr_text;
    EXPECT_EQ(calls_named("LoadLibraryExW"), std::vector<std::string>{"LoadLibraryExW(" + utf8(first_dir) + "\\main.dll, 0xd00)"});
    EXPECT_EQ(world().dll_directories, std::vector<std::u16string>{first_dir});
    EXPECT_TRUE(calls_named("CreateDirectoryW").empty());
    EXPECT_EQ(world().environment.count(u"TOVRAS_ONEFILE_PER_RUN"), 0u);
}

// Where the system keeps no mandatory label (Wine), integrity levels give
// no process less access than another: a raised token uses the cache.
TEST_F(cache_mode, a_raised_token_uses_the_cache_where_no_label_is_kept) {
    world().token_elevated = true;
    world().token_integrity = 0x3000;
    world().keeps_labels = false;
    install();
    EXPECT_FALSE(started_child());
    EXPECT_TRUE(staging_folders().empty());
    EXPECT_EQ(run_again().status, 7);
    EXPECT_EQ(installed_files(), 0);
}

TEST(cache_mode_base, the_variable_replaces_the_base_when_it_holds_an_absolute_path) {
    for (const char16_t* value : {u"D:\\cache", u"relative\\cache"}) {
        reset_world();
        reset_launcher_state();
        use_cache_image();
        world().directories.insert(u"D:\\");
        world().environment[u"TOVRAS_ONEFILE_CACHE"] = value;
        bool absolute = value[1] == u':';
        std::u16string expected = (absolute ? std::u16string(value) : base) + u"\\app\\" + key;
        library_in(expected);
        fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
        EXPECT_EQ(outcome.status, 7) << utf8(value) << outcome.stderr_text;
        EXPECT_TRUE(world().directories.count(expected)) << utf8(value);
    }
}

// The room kept for the staging folder's name is that of the longest one a
// run makes, a 10-digit id and a 19-digit time (a FILETIME fits 63 bits):
// the main library's path below it may fill its buffer to the last unit,
// and a base one unit longer falls back.
TEST(cache_mode_room, the_longest_staging_name_leaves_the_main_entry_path_its_last_unit) {
    for (uint32_t longer : {0u, 1u}) {
        reset_world();
        reset_launcher_state();
        use_cache_image();
        world().process_id = 2000000000;
        world().system_time = 9000000000000000000ull;
        const std::u16string cache = u"C:\\" + std::u16string(939 + longer, u'c');
        world().environment[u"TOVRAS_ONEFILE_CACHE"] = cache;
        const std::u16string installed = cache + u"\\app\\" + key;
        library_in(installed);
        const std::u16string staged_main = installed + u".2000000000.9000000000000000000.tmp\\main.dll";
        ASSERT_EQ(staged_main.size() + 1, main_entry_path_capacity + longer);
        fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
        bool staged = false;
        for (const std::string& call : calls_named("CreateFileW"))
            staged = staged || call.rfind("CreateFileW(" + utf8(staged_main) + ",", 0) == 0;
        if (longer == 0) {
            EXPECT_EQ(outcome.status, 7) << outcome.stderr_text;
            EXPECT_TRUE(staged);
            EXPECT_TRUE(world().directories.count(installed));
        } else {
            EXPECT_EQ(outcome.status, 9) << outcome.stderr_text << outcome.stdout_text;
            EXPECT_TRUE(started_child());
            EXPECT_FALSE(world().directories.count(installed));
        }
    }
}

TEST_F(cache_mode, a_rename_that_stays_refused_runs_from_the_staging_folder_which_is_left_for_the_sweep) {
    fail_call("MoveFileExW", 1, 5 /* a scanner holds a new file */, true);
    std::u16string staging = app + u"\\" + key + u".4120.133537590000000000.tmp";
    library_in(staging);
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    EXPECT_EQ(outcome.status, 7) << outcome.stderr_text;
    EXPECT_EQ(calls_named("MoveFileExW").size(), 20u);
    EXPECT_TRUE(world().directories.count(staging));
    EXPECT_FALSE(world().directories.count(version));
    // Its lock is held while it runs: the sweep of another install leaves it.
    EXPECT_TRUE(world().files.count(app + u"\\" + key + u".4120.133537590000000000.lock"));
}

// A staging name already taken (another run of a reused id and the same
// time) moves this run's names on; the application still sees the run's
// start, and the folder that stood there is left as it was.
TEST_F(cache_mode, a_staging_name_found_taken_moves_the_names_and_not_the_start) {
    const std::u16string taken = app + u"\\" + key + u".4120.133537590000000000.tmp";
    world().directories.insert(taken);
    install();
    EXPECT_EQ(world().environment[u"TOVRAS_ONEFILE_START"], u"133537590000000000");
    const std::string next = "CreateDirectoryW(" + utf8(app) + "\\" + utf8(key) + ".4120.133537590000000001.tmp, ";
    EXPECT_EQ(std::count_if(world().calls.begin(), world().calls.end(),
                            [&](const std::string& call) { return call.rfind(next, 0) == 0; }),
              1);
    EXPECT_TRUE(world().directories.count(taken));
    EXPECT_TRUE(world().directories.count(version));
}

TEST_F(cache_mode, a_failure_during_the_install_removes_the_staging_folder) {
    fail_call("WriteFile", 2, 112 /* ERROR_DISK_FULL */);
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(staging_folders().empty());
    EXPECT_FALSE(world().directories.count(version));
}

// Ctrl+C, close, log-off and shut-down during the install: the handler of
// the install removes the staging folder and hands the event on, so that
// the system's default handling ends the process. The file being written
// is open and stays, as on Windows, for the sweep of a later install.
TEST_F(cache_mode, an_event_during_the_install_removes_the_staging_folder) {
    int writes = 0, answer = -1;
    std::vector<std::u16string> left;
    world().on_write = [&] {
        if (++writes != 3) return;  // the third file's: the first two are closed
        if (!world().console_handler) return;
        answer = world().console_handler(2 /* CTRL_CLOSE_EVENT */);
        for (const auto& [path, content] : world().files)
            if (path.find(u".tmp\\") != std::u16string::npos) left.push_back(path);
    };
    run_on_fake_world([] { return run_launcher(); });
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(left.size(), 1u);
    if (!left.empty()) {
        EXPECT_NE(left[0].find(u"more.bin"), std::u16string::npos);
    }
}

TEST_F(cache_mode, an_archive_that_decodes_to_other_bytes_installs_nothing) {
    std::string other = seal;
    other[seal_hash_offset] ^= 1;
    set_seal(other);
    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(staging_folders().empty());
    EXPECT_FALSE(world().directories.count(version));
}

// The sweep after an install: other versions of the same NAME and what
// killed installs left, judged one by one, a folder claimed by its rename.
struct sweep_case {
    const char* label;
    std::u16string name;  // below the application's folder
    bool directory;
    void (*setup)(const std::u16string& path);
    bool removed;
    std::u16string claimed_as = u"";  // the name a removed folder is renamed to first
};

void PrintTo(const sweep_case& c, std::ostream* os) { *os << c.label; }

const std::u16string other_key = u"0123456789abcdef0123456789abcdef";
const uint64_t now = 133537590000000000;

void private_folder(const std::u16string& path) {
    world().directories.insert(path);
    world().directory_facts[path] = {0, world().token_user, true, {}, 0};
    world().files[path + u"\\main.dll"] = "old";
}

void lock_used(const std::u16string& path, uint64_t when) {
    std::u16string lock = path.substr(0, path.size()) + u".lock";
    world().files[lock] = "";
    world().file_times[lock] = when;
}

class cache_sweep : public cache_mode, public ::testing::WithParamInterface<sweep_case> {};

TEST_P(cache_sweep, removes_only_what_no_run_holds_and_nobody_used) {
    const sweep_case& c = GetParam();
    world().directories.insert(base);
    world().directory_facts[base] = {0, world().token_user, true, {}, 0};
    world().directories.insert(app);
    world().directory_facts[app] = {0, world().token_user, true, {}, 0};
    std::u16string path = app + u"\\" + c.name;
    if (c.directory) private_folder(path);
    else world().files[path] = "x";
    c.setup(path);
    install();
    bool present = c.directory ? world().directories.count(path) != 0 : world().files.count(path) != 0;
    EXPECT_EQ(!present, c.removed);
    if (!c.claimed_as.empty()) {
        std::string rename = "MoveFileExW(" + utf8(path) + ", " + utf8(app + u"\\" + c.claimed_as) + ", 0)";
        EXPECT_EQ(std::count(world().calls.begin(), world().calls.end(), rename), 1) << rename;
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, cache_sweep,
    ::testing::Values(
        sweep_case{"a_version_unused_for_8_days", other_key, true, [](const std::u16string& p) { lock_used(p, now - 8 * day); }, true,
                   other_key + u".4120.133537590000000000.old"},
        sweep_case{"a_version_used_2_days_ago", other_key, true, [](const std::u16string& p) { lock_used(p, now - 2 * day); }, false},
        sweep_case{"a_version_without_a_lock", other_key, true, [](const std::u16string&) {}, true},
        sweep_case{"a_version_held_by_a_run", other_key, true,
                   [](const std::u16string& p) {
                       lock_used(p, now - 8 * day);
                       world().opened_elsewhere[p + u".lock"] = {0x80000000u, 1};
                   },
                   false},
        sweep_case{"a_version_whose_folder_others_may_write", other_key, true,
                   [](const std::u16string& p) {
                       lock_used(p, now - 8 * day);
                       world().directory_facts[p].entries.push_back({0, 3, 0x1F01FF, "S-1-1-0"});
                   },
                   false},
        sweep_case{"a_staging_folder_two_hours_old", other_key + u".77.133537518000000000.tmp", true,
                   [](const std::u16string&) {}, true, other_key + u".77.133537518000000000.old"},
        // The longest name that a run makes: a 10-digit id, a 19-digit time.
        sweep_case{"a_staging_folder_of_the_longest_name", other_key + u".2000000000.9000000000000000000.tmp", true,
                   [](const std::u16string&) { world().system_time = 9000000000000000000ull + 2 * 36000000000ull; },
                   true, other_key + u".2000000000.9000000000000000000.old"},
        sweep_case{"a_staging_name_on_a_file", other_key + u".77.133537518000000000.tmp", false,
                   [](const std::u16string&) {}, false},
        sweep_case{"a_staging_lock_alone", other_key + u".77.133537518000000000.lock", false,
                   [](const std::u16string&) {}, false},
        sweep_case{"a_staging_folder_ten_minutes_old", other_key + u".77.133537582000000000.tmp", true,
                   [](const std::u16string&) {}, false},
        sweep_case{"an_old_staging_folder_whose_run_holds_its_lock", other_key + u".77.133537518000000000.tmp", true,
                   [](const std::u16string&) {
                       std::u16string lock = app + u"\\" + other_key + u".77.133537518000000000.lock";
                       world().files[lock] = "";
                       world().opened_elsewhere[lock] = {0x80000000u, 5};
                   },
                   false},
        sweep_case{"a_folder_moved_aside_two_hours_ago", other_key + u".77.133537518000000000.old", true,
                   [](const std::u16string&) {}, true, other_key + u".77.133537518000000000.old2"},
        sweep_case{"a_folder_moved_aside_again_two_hours_ago", other_key + u".77.133537518000000000.old2", true,
                   [](const std::u16string&) {}, true, other_key + u".77.133537518000000000.old"},
        sweep_case{"an_old_temporary_index", other_key + u".77.133537518000000000.new", false,
                   [](const std::u16string&) {}, true},
        sweep_case{"a_name_the_launcher_never_makes", u"notes", true, [](const std::u16string&) {}, false},
        sweep_case{"a_key_in_capitals", u"0123456789ABCDEF0123456789ABCDEF", true,
                   [](const std::u16string& p) { lock_used(p, now - 8 * day); }, false}));

TEST_F(cache_mode, a_warm_start_sweeps_nothing) {
    install();
    private_folder(app + u"\\" + other_key);
    lock_used(app + u"\\" + other_key, now - 8 * day);
    EXPECT_EQ(run_again().status, 7);
    EXPECT_TRUE(world().directories.count(app + u"\\" + other_key));
}

TEST_F(cache_mode, an_install_removes_at_most_two_old_versions) {
    world().directories.insert(base);
    world().directory_facts[base] = {0, world().token_user, true, {}, 0};
    world().directories.insert(app);
    world().directory_facts[app] = {0, world().token_user, true, {}, 0};
    for (char digit : std::string("12345")) {
        std::u16string old = app + u"\\" + std::u16string(32, static_cast<char16_t>(digit));
        private_folder(old);
        lock_used(old, now - 8 * day);
    }
    install();
    int left = 0;
    for (char digit : std::string("12345"))
        left += static_cast<int>(world().directories.count(app + u"\\" + std::u16string(32, static_cast<char16_t>(digit))));
    EXPECT_EQ(left, 3);
}

TEST_F(cache_mode, the_lock_time_is_written_at_most_once_a_day) {
    install();
    std::u16string lock = version + u".lock";
    world().file_times[lock] = now - day / 2;
    run_again();
    EXPECT_EQ(world().file_times[lock], now - day / 2);
    world().file_times[lock] = now - 2 * day;
    run_again();
    EXPECT_EQ(world().file_times[lock], world().system_time);
}

// ------------------------------------------------- a program as the main entry

const std::vector<payload_file> program_files = {{u"app.exe", "MZ program"}, {u"lib\\data.txt", "data"}};
const std::string program_seal = stream_seal(record_stream(program_files), seal_version, seal_mode_cache);
const std::u16string program_version = app + u"\\" + utf16(seal_key_text(program_seal));
const std::u16string program_path = program_version + u"\\app.exe";

// A cache-mode image whose first entry is the program app.exe, started as "app x".
void use_cache_program_image() {
    use_archive(program_files);
    set_seal(program_seal);
    world().has_cache_record = true;
    world().cache_record = files_cache_record(program_files, u"app");
    world().has_program_record = true;
    world().program_record = program_record(7);
    world().command_line = u"app x";
    world().child_template.exit_code = 0x12345678;
}

// Whether KEY.lock is open in this process: it must be for the whole run.
bool lock_held() {
    std::lock_guard guard(fake_lock());
    for (const auto& [value, record] : world().handles)
        if (record.kind == fake_handle_kind::file && !record.closed && record.path == program_version + u".lock")
            return true;
    return false;
}

// Both the run that installs and the warm one after it start KEY\app.exe
// themselves, in the job, the lock held, and end with its status; no
// library is loaded and no directory removed.
TEST(cache_mode_program, is_started_from_the_version_folder_with_its_lock_held_and_its_status_is_the_runs) {
    use_cache_program_image();
    for (bool warm : {false, true}) {
        SCOPED_TRACE(warm ? "warm" : "installing");
        bool held = false;
        world().on_child_created = [&held] { held = lock_held(); };
        fake_outcome outcome = warm ? run_again() : run_on_fake_world([] { return run_launcher(); });
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ(static_cast<uint32_t>(outcome.status), 0x12345678u) << outcome.stdout_text << outcome.stderr_text;
        const long staged = std::count_if(world().calls.begin(), world().calls.end(), [](const std::string& call) {
            return call.rfind("CreateFileW(" + utf8(program_version) + ".", 0) == 0 &&
                   call.find(".tmp\\") != std::string::npos;
        });
        EXPECT_EQ(staged, warm ? 0 : 2);
        EXPECT_EQ(writes_below(program_version), 0);
        EXPECT_TRUE(held);
        EXPECT_EQ(job_and_child_calls(), child_in_job_calls("CreateProcessW(" + utf8(program_path) + ", \"" +
                                                            utf8(program_path) +
                                                            "\" x, TRUE, 0x24, 0x100, 0x1a, 0x1b, 0x1c)"));
        EXPECT_TRUE(calls_named("LoadLibraryExW").empty());
        EXPECT_TRUE(world().directories.count(program_version));
        EXPECT_EQ(world().files[program_path], "MZ program");
        // The run is the application's first process, as for a library.
        auto variable = [](const char16_t* name) {
            auto found = created_child().environment.find(name);
            return found == created_child().environment.end() ? std::u16string(u"(absent)") : found->second;
        };
        EXPECT_EQ(variable(u"TOVRAS_ONEFILE_PARENT"), utf16(std::to_string(world().process_id)));
        EXPECT_EQ(variable(u"TOVRAS_ONEFILE_START"), utf16(std::to_string(world().system_time)));
        EXPECT_EQ(variable(u"TOVRAS_ORIGINAL_ARGV0"), u"app");
        EXPECT_EQ(variable(u"TOVRAS_ONEFILE_PER_RUN"), u"(absent)");
    }
}

// Console events while the program runs: the handler gives it what the
// per-run mode's first instance gives its child (the console template's
// Ctrl+C is the program's; close gives it the grace period, then ends it,
// the job let go), and removes nothing: the version's folder stays.
struct program_event_case {
    const char* label;
    launcher_kind kind;
    uint32_t event;
    int answer;
    bool ended;  // the program, ignoring the event, is ended after the grace period
};

void PrintTo(const program_event_case& c, std::ostream* os) { *os << c.label; }

class cache_mode_program_event : public ::testing::TestWithParam<program_event_case> {};

TEST_P(cache_mode_program_event, is_handled_as_for_the_per_run_child_and_removes_nothing) {
    const program_event_case& c = GetParam();
    use_cache_program_image();
    world().child_template.ignores_events = true;
    int answer = -1;
    std::vector<std::string> during;
    world().on_child_wait = [&] {
        os_console_handler handler = world().console_handler;
        if (!handler) return;
        const size_t before = world().calls.size();
        answer = handler(c.event);
        during.assign(world().calls.begin() + static_cast<long>(before), world().calls.end());
    };
    const launcher_kind kind = c.kind;
    run_on_fake_world([kind] { return run_launcher(kind); });
    EXPECT_EQ(answer, c.answer);
    bool terminated = false, released = false, removed = false;
    for (const std::string& call : during) {
        terminated = terminated || call.rfind("TerminateProcess(", 0) == 0;
        released = released || (terminated && call.rfind("SetInformationJobObject(", 0) == 0 &&
                                call.find(", 0x800)") != std::string::npos);
        removed = removed || call.find(", entry)") != std::string::npos;
    }
    EXPECT_EQ(terminated, c.ended);
    EXPECT_EQ(released, c.ended);
    EXPECT_FALSE(removed);
    EXPECT_TRUE(world().directories.count(program_version));
    EXPECT_EQ(world().files[program_path], "MZ program");
}

INSTANTIATE_TEST_SUITE_P(
    events, cache_mode_program_event,
    ::testing::Values(
        program_event_case{"console_ctrl_c", launcher_kind::console, 0, 1, false},
        program_event_case{"console_ctrl_break", launcher_kind::console, 1, 1, false},
        program_event_case{"console_close", launcher_kind::console, 2, 0, true},
        program_event_case{"console_logoff", launcher_kind::console, 5, 0, true},
        program_event_case{"windowed_ctrl_c", launcher_kind::windowed, 0, 0, true},
        program_event_case{"windowed_shutdown", launcher_kind::windowed, 6, 0, true}),
    label_name());

}  // namespace

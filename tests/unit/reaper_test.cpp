// The reaping of killed runs' directories, on the fake world: which entries
// of TEMP a first instance removes after its own clean-up, how it claims
// them, how far it goes, and that nothing of it reaches the run's status or
// output. The descriptors, creation times and refused renames that Wine
// cannot show are driven here.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "launcher/control_state.h"
#include "launcher/reaper.h"
#include "launcher/run_sequence.h"
#include "paths/bounded_text.h"
#include "state/launcher_state.h"
#include "tests/support/archive_builder.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

const std::u16string temp = u"C:\\Users\\user1\\AppData\\Local\\Temp";
// Its time is the same number as `now`. Since set_up_temp does not create this directory, a path
// found at it later comes from the run under test.
const std::u16string own_target = temp + u"\\onefile_4120_133537590000000000";
const std::string user = "S-1-5-21-1004336348-1177238915-682003330-1001";
// Differs from `user` in the last number alone, so an owner check that stopped short of it would
// take the two for the same account.
const std::string other_user = "S-1-5-21-1004336348-1177238915-682003330-1002";
const std::string local_system = "S-1-5-18";
const std::string everyone = "S-1-1-0";
const std::string users = "S-1-5-32-545";
// An app container's SID. It belongs to the token only in the row that sets token_app_container.
const std::string container = "S-1-15-2-1-2-3-4-5-6-7";
constexpr uint64_t now = 133537590000000000;  // the fake's system time
// Times count units of 100 nanoseconds, as a FILETIME does, so 10,000,000 of them make a second.
constexpr uint64_t second = 10000000;
constexpr uint64_t minute = 60 * second;
// An hour back, so that a scene can put processes before the directory, after it, and after a
// reuse of the id, all in the past.
constexpr uint64_t created = now - 60 * minute;  // when a planted directory was made
constexpr uint32_t full_control = 0x1F01FF;
constexpr uint32_t read_execute = 0x1200A9;
// Object and container inheritance: the entry passes on to files and folders below the directory.
// The value 0xB in one row adds the inherit-only bit.
constexpr uint8_t inherited = 0x3;
// The number in the names onefile_300_*. No such process exists until a scene adds it with
// run_process.
constexpr uint32_t dead_pid = 300;

// The descriptor that the launcher gives its directories.
fake_directory_facts private_facts(uint64_t time = created) {
    // In order: creation time, owner, DACL present, and the DACL's one entry, which allows the
    // user everything. An entry is its type (0 allows, 1 denies), flags, rights and SID.
    return {time, user, true, {{0, inherited, full_control, user}}};
}

// The directory of a run in TEMP, an unpacked tree: a library and a folder with a file.
std::u16string plant(const std::u16string& name, const fake_directory_facts& facts = private_facts()) {
    // The tree comes to four paths, the directory, its folder and two files, which is the 4 that
    // later tests expect of an untouched tree. Only the top directory gets a descriptor, and a
    // scene may replace it afterwards.
    std::u16string dir = temp + u"\\" + name;
    world().directories.insert(dir);
    world().directories.insert(dir + u"\\data");
    world().files[dir + u"\\main.dll"] = "MZ";
    world().files[dir + u"\\data\\a.txt"] = "a";
    world().directory_facts[dir] = facts;
    return dir;
}

// TEMP and its parents; target_dir names this run's own (already removed) directory.
void set_up_temp() {
    for (const char16_t* dir : {u"C:\\Users", u"C:\\Users\\user1", u"C:\\Users\\user1\\AppData",
                                u"C:\\Users\\user1\\AppData\\Local"})
        world().directories.insert(dir);
    world().directories.insert(temp);
    // The reaper is given no path, so the scene names TEMP through target_dir, whose parent it is.
    copy_bounded(launcher_state.target_dir, own_target.c_str(), target_dir_capacity);
}

// The entries that the reaper's search of TEMP lists.
uint32_t temp_entries() {
    uint32_t count = 0;
    const std::u16string prefix = temp + u"\\onefile_";
    auto listed = [&](const std::u16string& path) {
        // Starts with the prefix and has no further backslash: onefile_300_5 counts,
        // onefile_300_5\data does not. Links are left out of the count, so start_at suits scenes
        // without them.
        return path.rfind(prefix, 0) == 0 && path.find(u'\\', prefix.size()) == std::u16string::npos;
    };
    for (const std::u16string& dir : world().directories) count += listed(dir) ? 1 : 0;
    for (const auto& [file, content] : world().files) count += listed(file) ? 1 : 0;
    return count;
}

// Makes this run's examination start at `position` of TEMP's listing: the
// run's process id is one whose start lies there.
void start_at(uint32_t position) {
    // The start depends on the number of entries, so this has to be called after everything in
    // TEMP is planted, and nothing may be added or the time changed before the reaper runs.
    const uint32_t count = temp_entries();
    // Steps by 4, as Windows process ids are multiples of 4. The launcher's own
    // reap_start_position is asked for each candidate, so the test holds no copy of its formula.
    for (uint32_t id = 4; id < 1000000; id += 4) {
        if (reap_start_position(world().system_time, id, count) != position) continue;
        world().process_id = id;
        return;
    }
    // Ends this helper but not the test that called it, which goes on with the old process id and
    // is reported as failed.
    FAIL() << "no process id starts at " << position << " of " << count;
}

// The entries that the reaper judged: each is inspected by name once.
std::vector<std::string> judged() {
    std::vector<std::string> names;
    for (const std::string& call : calls_named("GetSecurityInfo"))
        if (call.find("\\onefile_") != std::string::npos) names.push_back(call);
    return names;
}

void run_process(uint32_t id, uint64_t creation_time, uint32_t parent_id = 0) {
    // Creates the process if the id is new. Only the time and the parent are set, so a scene
    // changes `running`, `accessible` or the modules after this call.
    world().processes[id].creation_time = creation_time;
    world().processes[id].parent_id = parent_id;
}

bool at_or_below(const std::u16string& path, const std::u16string& dir) {
    if (path.size() < dir.size()) return false;
    std::u16string head = path.substr(0, dir.size());
    fake_name_less less;
    // Two names are equal when neither sorts before the other in the fake's own order. The
    // character after the head must be a backslash, or onefile_300_5.reap would count as lying
    // below onefile_300_5.
    return !less(head, dir) && !less(dir, head) && (path.size() == dir.size() || path[dir.size()] == u'\\');
}

// Every path at or below `dir`: directories, files and links.
std::vector<std::u16string> tree_at(const std::u16string& dir) {
    // Links are matched by their own path, not by their target, so what a junction points to is
    // not part of the tree. The order is that of the containers, so two snapshots of an unchanged
    // world compare equal.
    std::vector<std::u16string> found;
    for (const std::u16string& d : world().directories)
        if (at_or_below(d, dir)) found.push_back(d);
    for (const auto& [file, bytes] : world().files)
        if (at_or_below(file, dir)) found.push_back(file);
    for (const auto& [link, target] : world().links)
        if (at_or_below(link, dir)) found.push_back(link);
    return found;
}

// The calls that removed or changed something at `dir` or at its claimed name, or below.
std::vector<std::string> changes_at(const std::u16string& dir) {
    std::vector<std::string> found;
    // MoveFileExW is left out: a refused rename is logged too but changes nothing, and the rows
    // where it fails expect an empty list. Tests that care about the attempt look for it with
    // `called`.
    for (const char* name : {"SetFileTime", "DeleteFileW", "RemoveDirectoryW", "SetFileAttributesW"})
        for (const std::string& call : calls_named(name))
            if (call.find(utf8(dir)) != std::string::npos) found.push_back(call);
    return found;
}

bool called(const std::string& call) {
    std::lock_guard guard(fake_lock());
    for (const std::string& made : world().calls)
        if (made == call) return true;
    return false;
}

fake_outcome reap() {
    // Runs the reaper alone, without the rest of a launcher run. The outcome's `exited` then shows
    // whether the reaper ended the process instead of returning.
    return run_on_fake_world([] {
        reap_killed_runs();
        return 0;
    });
}

// One decision of the reaper. Beside the planted directory lies a control,
// the directory of another run that is over, which every row removes: a row
// that keeps its directory shows a decision, not a reaper that did nothing.
struct decision_case {
    const char* label;
    const char16_t* name;
    std::function<void(const std::u16string& dir)> scene;  // processes, descriptor, scripted failures
    // False asks for more than survival: the tree has to be the same and no changing call may have
    // named it.
    bool removed;
};

// Lets GoogleTest print a failing row by its label; a std::function has no readable form of its
// own.
void PrintTo(const decision_case& c, std::ostream* os) { *os << c.label; }

class reaper_decision : public ::testing::TestWithParam<decision_case> {};

// Each row is judged together with the control in a single run. The limit of two removals leaves
// room for both, and the control's process id 9999 names no process in any row.
TEST_P(reaper_decision, removes_exactly_the_directories_of_runs_that_are_over_and_private_to_the_user) {
    const decision_case& c = GetParam();
    set_up_temp();
    std::u16string dir = plant(c.name);
    std::u16string control = plant(u"onefile_9999_5");  // listed after every row's directory
    // Comes after both calls of plant, which would otherwise overwrite the descriptors that a
    // scene sets.
    c.scene(dir);
    start_at(0);  // the row's directory first, then the control
    // Taken after the scene, so that what the scene itself adds counts as present before. In the
    // row where the claim's name is taken, the second snapshot is the directory that must survive.
    std::vector<std::u16string> before = tree_at(dir);
    std::vector<std::u16string> claimed_before = tree_at(dir + u".reap");
    // A claim is not renamed to its name with a second ".reap" but between ".reap" and ".reap2",
    // so the rename expected below does not apply to it.
    bool a_claim = std::u16string(c.name).ends_with(u".reap");

    fake_outcome outcome = reap();

    ASSERT_FALSE(outcome.exited);
    EXPECT_EQ(outcome.stdout_text + outcome.stderr_text, "");
    // Checked in every row, also where the row's directory stays: a reaper that gave up early
    // would fail here.
    EXPECT_TRUE(tree_at(control).empty());
    EXPECT_TRUE(tree_at(control + u".reap").empty());
    if (c.removed) {
        EXPECT_TRUE(tree_at(dir).empty());
        // A tree that was renamed and then left in place would pass the check before this one, so
        // the claimed name has to be empty too.
        EXPECT_TRUE(tree_at(dir + u".reap").empty());
        if (!a_claim) {
            EXPECT_TRUE(called("MoveFileExW(" + utf8(dir) + ", " + utf8(dir) + ".reap, 0)"));
        }
    } else {
        // The same paths in the same order as before, not just a directory that still exists.
        EXPECT_EQ(tree_at(dir), before);
        EXPECT_EQ(tree_at(dir + u".reap"), claimed_before);
        EXPECT_EQ(changes_at(dir), std::vector<std::string>{});
    }
}

// Changes nothing: without an entry in the fake's processes, id 300 already names no process.
auto dead = [](const std::u16string&) {};
// An elevated token at high integrity; the row's directory labelled at `level`, the control at high.
auto elevated_with_label = [](uint32_t level) {
    // `level` is captured by value, as the lambda returned here runs long after this call has
    // ended.
    return [level](const std::u16string& dir) {
        world().token_elevated = true;
        world().token_integrity = 0x3000;
        world().directory_facts[dir].label_level = level;
        // Without a label at the token's level the control would be kept as well, and the row
        // would fail for the wrong directory.
        world().directory_facts[temp + u"\\onefile_9999_5"].label_level = 0x3000;
    };
};
auto with_acl = [](std::vector<fake_acl_entry> entries) {
    // Replaces the whole list of entries but leaves owner and creation time as planted, so the
    // DACL alone decides the row. The control keeps its private one.
    return [entries](const std::u16string& dir) { world().directory_facts[dir].entries = entries; };
};

INSTANTIATE_TEST_SUITE_P(
    cases, reaper_decision,
    ::testing::Values(
        decision_case{"no_such_process", u"onefile_300_133537580000000000", dead, true},
        decision_case{"the_process_has_ended", u"onefile_300_133537580000000000",
                      [](const std::u16string&) {
                          run_process(dead_pid, created - second);
                          world().processes[dead_pid].running = false;
                      },
                      true},
        decision_case{"id_reused", u"onefile_300_133537580000000000",
                      [](const std::u16string&) { run_process(dead_pid, created + minute); }, true},
        decision_case{"alive", u"onefile_300_133537580000000000",
                      [](const std::u16string&) { run_process(dead_pid, created - second); }, false},
        // A caller may set TIME through an inherited TOVRAS_ONEFILE_START:
        // only the directory's own creation time tells a reuse of the id.
        decision_case{"alive_with_a_caller_set_time", u"onefile_300_1",
                      [](const std::u16string&) { run_process(dead_pid, created - second); }, false},
        decision_case{"id_reused_with_a_caller_set_time", u"onefile_300_9000000000000000000",
                      [](const std::u16string&) { run_process(dead_pid, created + minute); }, true},
        decision_case{"not_inspectable", u"onefile_300_5",
                      [](const std::u16string&) {
                          run_process(dead_pid, created - second);
                          world().processes[dead_pid].accessible = false;
                      },
                      false},
        decision_case{"orphaned_child_alive", u"onefile_300_5",
                      [](const std::u16string&) { run_process(301, created + second, dead_pid); }, false},
        decision_case{"orphaned_child_ended", u"onefile_300_5",
                      [](const std::u16string&) {
                          run_process(301, created + second, dead_pid);
                          world().processes[301].running = false;
                      },
                      true},
        decision_case{"orphaned_child_not_inspectable", u"onefile_300_5",
                      [](const std::u16string&) {
                          run_process(301, created + second, dead_pid);
                          world().processes[301].accessible = false;
                      },
                      false},
        decision_case{"orphaned_child_alive_and_the_id_reused", u"onefile_300_5",
                      [](const std::u16string&) {
                          run_process(dead_pid, created + 30 * minute);
                          run_process(301, created + second, dead_pid);
                      },
                      false},
        decision_case{"a_child_of_the_id_s_new_holder", u"onefile_300_5",
                      [](const std::u16string&) {
                          run_process(dead_pid, created + 30 * minute);
                          run_process(301, created + 40 * minute, dead_pid);
                      },
                      true},
        decision_case{"a_child_older_than_the_directory", u"onefile_300_5",
                      [](const std::u16string&) { run_process(301, created - minute, dead_pid); }, true},
        // A folder's creation time is not always its own (Wine reports its last change): a live
        // child that looks older than the directory keeps it while it has a module loaded from it.
        decision_case{"a_child_older_than_the_directory_with_a_module_from_it", u"onefile_300_5",
                      [](const std::u16string& dir) {
                          run_process(301, created - minute, dead_pid);
                          world().processes[301].modules = {u"C:\\Tools\\app.exe", dir + u"\\main.dll"};
                      },
                      false},
        decision_case{"a_module_from_it_under_another_spelling_of_temp", u"onefile_300_5",
                      [](const std::u16string&) {
                          run_process(301, created - minute, dead_pid);
                          world().processes[301].modules = {u"C:\\USERS\\USER1~1\\APPDATA\\LOCAL\\TEMP\\ONEFILE_300_5\\LIB\\A.DLL"};
                      },
                      false},
        decision_case{"a_child_older_than_the_directory_with_modules_elsewhere", u"onefile_300_5",
                      [](const std::u16string& dir) {
                          run_process(301, created - minute, dead_pid);
                          world().processes[301].modules = {u"C:\\Windows\\System32\\kernel32.dll",
                                                            dir + u"_2\\main.dll"};
                      },
                      true},
        decision_case{"a_child_whose_modules_cannot_be_listed", u"onefile_300_5",
                      [](const std::u16string&) {
                          run_process(301, created - minute, dead_pid);
                          world().processes[301].modules_readable = false;
                      },
                      false},
        // An elevated token reaps what carries a label at its level or above (the control does).
        decision_case{"elevated_and_unlabelled", u"onefile_300_5", elevated_with_label(0), false},
        decision_case{"elevated_and_labelled_medium", u"onefile_300_5", elevated_with_label(0x2000), false},
        decision_case{"elevated_and_labelled_high", u"onefile_300_5", elevated_with_label(0x3000), true},
        // An elevated token whose level reads 0 counts as high, as its own directory is labelled.
        decision_case{"elevated_at_level_0_and_labelled_medium", u"onefile_300_5",
                      [](const std::u16string& dir) {
                          elevated_with_label(0x2000)(dir);
                          world().token_integrity = 0;
                      },
                      false},
        decision_case{"elevated_at_level_0_and_labelled_high", u"onefile_300_5",
                      [](const std::u16string& dir) {
                          elevated_with_label(0x3000)(dir);
                          world().token_integrity = 0;
                      },
                      true},
        decision_case{"high_integrity_unlabelled", u"onefile_300_5",
                      [](const std::u16string& dir) {
                          elevated_with_label(0)(dir);
                          world().token_elevated = false;
                      },
                      false},
        decision_case{"elevated_where_labels_are_not_kept", u"onefile_300_5",
                      [](const std::u16string& dir) {
                          elevated_with_label(0)(dir);
                          control_state.labels_unkept = true;
                      },
                      true},
        decision_case{"no_process_snapshot", u"onefile_300_5",
                      [](const std::u16string&) { fail_call("CreateToolhelp32Snapshot", 1, 8); }, false},
        decision_case{"more_children_than_a_snapshot_holds", u"onefile_300_5",
                      [](const std::u16string&) {
                          for (uint32_t id = 400; id < 417; ++id) run_process(id, created - minute, dead_pid);
                      },
                      false},
        decision_case{"another_owner", u"onefile_300_5",
                      [](const std::u16string& dir) { world().directory_facts[dir].owner = other_user; }, false},
        decision_case{"others_may_write", u"onefile_300_5",
                      with_acl({{0, inherited, full_control, user}, {0, inherited, 0x1301BF, users}}), false},
        decision_case{"a_null_dacl", u"onefile_300_5",
                      [](const std::u16string& dir) { world().directory_facts[dir].dacl_present = false; }, false},
        decision_case{"everyone_reads_and_executes_as_under_wine", u"onefile_300_5",
                      with_acl({{0, inherited, full_control, local_system},
                                {0, inherited, full_control, user},
                                {0, inherited, read_execute, everyone}}),
                      true},
        decision_case{"everyone_reads_and_executes_in_generic_rights", u"onefile_300_5",
                      with_acl({{0, inherited, full_control, user}, {0, inherited, 0xA0000000, everyone}}), true},
        decision_case{"everyone_writes_in_generic_rights", u"onefile_300_5",
                      with_acl({{0, inherited, full_control, user}, {0, inherited, 0x40000000, everyone}}), false},
        decision_case{"others_may_delete_children", u"onefile_300_5",
                      with_acl({{0, inherited, full_control, user}, {0, inherited, read_execute | 0x40, users}}),
                      false},
        decision_case{"others_may_change_the_dacl", u"onefile_300_5",
                      with_acl({{0, inherited, full_control, user}, {0, inherited, read_execute | 0x40000, users}}),
                      false},
        decision_case{"an_inherit_only_entry_lets_others_write_below", u"onefile_300_5",
                      with_acl({{0, inherited, full_control, user}, {0, 0xB, full_control, everyone}}), false},
        decision_case{"a_denied_entry_for_others", u"onefile_300_5",
                      with_acl({{1, inherited, full_control, everyone}, {0, inherited, full_control, user}}), true},
        decision_case{"an_entry_of_another_type", u"onefile_300_5",
                      with_acl({{0, inherited, full_control, user}, {9, 0, read_execute, everyone}}), false},
        decision_case{"the_token_s_app_container_has_full_control", u"onefile_300_5",
                      [](const std::u16string& dir) {
                          world().token_app_container = container;
                          world().directory_facts[dir].entries = {{0, inherited, full_control, user},
                                                                  {0, inherited, full_control, container}};
                      },
                      true},
        decision_case{"an_app_container_outside_the_token_has_full_control", u"onefile_300_5",
                      with_acl({{0, inherited, full_control, user}, {0, inherited, full_control, container}}), false},
        decision_case{"a_dacl_longer_than_read", u"onefile_300_5",
                      [](const std::u16string& dir) {
                          world().directory_facts[dir].entries.assign(17, {0, inherited, full_control, user});
                      },
                      false},
        decision_case{"no_descriptor_to_read", u"onefile_300_5",
                      [](const std::u16string& dir) { world().directory_facts.erase(dir); }, false},
        decision_case{"rename_refused_for_an_open_file", u"onefile_300_5",
                      [](const std::u16string& dir) { world().held_files.insert(dir + u"\\main.dll"); }, false},
        decision_case{"rename_fails", u"onefile_300_5",
                      [](const std::u16string&) { fail_call("MoveFileExW", 1, 5); }, false},
        decision_case{"the_claim_name_is_taken", u"onefile_300_5",
                      [](const std::u16string& dir) { world().directories.insert(dir + u".reap"); }, false},
        decision_case{"a_fresh_claim", u"onefile_300_5.reap",
                      [](const std::u16string& dir) { world().directory_facts[dir].creation_time = now - 9 * minute; },
                      false},
        decision_case{"an_old_claim", u"onefile_300_5.reap",
                      [](const std::u16string& dir) { world().directory_facts[dir].creation_time = now - 11 * minute; },
                      true},
        decision_case{"a_claim_from_the_future", u"onefile_300_5.reap",
                      [](const std::u16string& dir) { world().directory_facts[dir].creation_time = now + minute; },
                      false},
        decision_case{"an_old_claim_of_another_owner", u"onefile_300_5.reap",
                      [](const std::u16string& dir) {
                          world().directory_facts[dir].creation_time = now - 11 * minute;
                          world().directory_facts[dir].owner = other_user;
                      },
                      false}),
    label_name());

// Entries that only their name (or their kind) keeps from being reaped:
// each has a private descriptor, and its process id names no process.
struct shape_case {
    const char* label;
    // A function rather than a path, because the rows are built before the test runs and the entry
    // has to be planted in the test's own world.
    std::function<std::u16string()> make;  // answers the entry's path
};

void PrintTo(const shape_case& c, std::ostream* os) { *os << c.label; }

class reaper_shape : public ::testing::TestWithParam<shape_case> {};

// There is no start_at here: with at most two listed entries, the run reaches both from any start.
TEST_P(reaper_shape, leaves_every_entry_that_is_not_an_unpack_directory_alone) {
    set_up_temp();
    std::u16string entry = GetParam().make();
    std::u16string control = plant(u"onefile_9999_5");
    world().directories.insert(u"C:\\Data");
    // Stands behind the junction of one row. A reaper that followed the link would delete this
    // file, which the junction's own unchanged path would not show.
    world().files[u"C:\\Data\\keep.txt"] = "keep";
    std::vector<std::u16string> before = tree_at(entry);
    // Guards the comparison below, which would also hold for an entry that was not planted at all.
    ASSERT_FALSE(before.empty());

    ASSERT_FALSE(reap().exited);

    EXPECT_EQ(tree_at(entry), before);
    // Asked separately, since changes_at does not look at renames: even an attempt to claim the
    // entry would be wrong.
    EXPECT_FALSE(called("MoveFileExW(" + utf8(entry) + ", " + utf8(entry) + ".reap, 0)"));
    EXPECT_EQ(changes_at(entry), std::vector<std::string>{});
    EXPECT_EQ(world().files[u"C:\\Data\\keep.txt"], "keep");
    EXPECT_TRUE(tree_at(control).empty());
}

shape_case named(const char* label, const char16_t* name) {
    // Captures the pointer, not the text; this holds because the names passed in are string
    // literals, which live as long as the program.
    return {label, [name] { return plant(name); }};
}

// The name rows each break the form in one place. 4294967296 is 2^32, one more than a 32-bit
// process id can hold. The last three rows are about the kind of entry: a file with a foreign
// suffix, a file whose name fits exactly, and a junction whose name fits.
INSTANTIATE_TEST_SUITE_P(
    cases, reaper_shape,
    ::testing::Values(
        named("no_numbers", u"onefile_x"), named("three_numbers", u"onefile_1_2_3"),
        named("a_leading_zero", u"onefile_0300_5"), named("upper_case", u"ONEFILE_300_5"),
        named("a_sign", u"onefile_+300_5"), named("no_time", u"onefile_300_"),
        named("a_process_id_over_32_bits", u"onefile_4294967296_5"),
        named("a_time_of_20_digits", u"onefile_300_12345678901234567890"),
        named("another_suffix", u"onefile_300_5.txt"), named("a_longer_claim_suffix", u"onefile_300_5.reaped"),
        named("an_upper_case_claim_suffix", u"onefile_300_5.REAP"), named("a_trailing_blank", u"onefile_300_5 "),
        shape_case{"a_file_of_another_shape",
                   [] {
                       world().files[temp + u"\\onefile_5_6.txt"] = "text";
                       return temp + u"\\onefile_5_6.txt";
                   }},
        shape_case{"a_file_of_the_shape",
                   [] {
                       world().files[temp + u"\\onefile_5_6"] = "text";
                       return temp + u"\\onefile_5_6";
                   }},
        shape_case{"a_junction_of_the_shape",
                   [] {
                       std::u16string link = temp + u"\\onefile_7_8";
                       world().links[link] = {u"C:\\Data", true};
                       // The descriptor is set on the link itself, so being a junction is what
                       // keeps it, not a missing descriptor.
                       world().directory_facts[link] = private_facts();
                       return link;
                   }}),
    label_name());

// The directory that the search listed is replaced before the reaper opens
// it: what the open entry is decides, not what the listing said.
struct swap_case {
    const char* label;
    // Puts something else at the same path after the planted tree there has been taken away.
    std::function<void(const std::u16string& dir)> swap;
};

void PrintTo(const swap_case& c, std::ostream* os) { *os << c.label; }

class reaper_swap : public ::testing::TestWithParam<swap_case> {};

TEST_P(reaper_swap, judges_the_entry_that_it_opens_not_the_listing) {
    set_up_temp();
    // The control is listed first because '9' sorts before '_' where the names onefile_9999_5 and
    // onefile_9_9 first differ.
    std::u16string control = plant(u"onefile_9999_5");
    std::u16string dir = plant(u"onefile_9_9");  // listed after the control
    world().directories.insert(u"C:\\Data");
    world().files[u"C:\\Data\\keep.txt"] = "keep";
    bool swapped = false;
    world().on_find_next = [&] {
        // The hook is called for every further step of the search, but the swap may happen once: a
        // second pass would erase the replacement.
        if (swapped) return;
        swapped = true;
        std::lock_guard guard(fake_lock());
        // tree_at returns copies of the paths, so erasing from the sets does not disturb the loop.
        // It takes no lock itself, which is why the guard above is held around it.
        for (const std::u16string& path : tree_at(dir)) {
            // The entry in directory_facts stays, so the replacement still has a private
            // descriptor and has to be refused for what it is.
            world().directories.erase(path);
            world().files.erase(path);
        }
        GetParam().swap(dir);
    };

    ASSERT_FALSE(reap().exited);

    // Without this, a search that did not call the hook would leave a plain dead directory, and
    // the later failures would point to the wrong cause.
    EXPECT_TRUE(swapped);
    EXPECT_TRUE(tree_at(control).empty());
    // The path now shows the junction or the file; it has to remain, and the checks below make
    // sure that neither a rename nor a removal was tried on it.
    EXPECT_FALSE(tree_at(dir).empty());
    EXPECT_EQ(changes_at(dir), std::vector<std::string>{});
    EXPECT_FALSE(called("MoveFileExW(" + utf8(dir) + ", " + utf8(dir) + ".reap, 0)"));
    EXPECT_EQ(world().files[u"C:\\Data\\keep.txt"], "keep");
}

INSTANTIATE_TEST_SUITE_P(
    cases, reaper_swap,
    ::testing::Values(
        swap_case{"a_junction", [](const std::u16string& dir) { world().links[dir] = {u"C:\\Data", true}; }},
        swap_case{"a_file", [](const std::u16string& dir) { world().files[dir] = "planted"; }}),
    label_name());

// The directory is an hour old and keeps its creation time through the rename. Until SetFileTime
// gives it the present time, another reaper would see a claim far past the limit for stale ones
// and could take it over, so that step has to come before the walk.
TEST(reaper, claims_a_directory_by_its_rename_and_restarts_the_claim_s_clock_before_it_removes_anything) {
    set_up_temp();
    std::u16string dir = plant(u"onefile_300_5");
    std::u16string claimed = dir + u".reap";

    ASSERT_FALSE(reap().exited);

    std::vector<std::string> seen;
    // Collects the calls that name the directory or its claim by path, in their order. The walk's
    // work below the claim goes through handles and does not show up here.
    for (const std::string& call : world().calls)
        if (call.find(utf8(dir)) != std::string::npos) seen.push_back(call);
    // Judged, claimed, clock restarted, opened for the walk. The comparison is exact, so an
    // additional call by name at any point fails it too.
    EXPECT_EQ(seen, (std::vector<std::string>{"GetSecurityInfo(" + utf8(dir) + ")",
                                              "MoveFileExW(" + utf8(dir) + ", " + utf8(claimed) + ", 0)",
                                              "SetFileTime(" + utf8(claimed) + ", " + std::to_string(now) + ")",
                                              "CreateFileW(\\\\?\\" + utf8(claimed) + ", entry)"}));
    // The walk judges the claim again through the handle it then walks with, before it lists anything.
    std::string walked;
    for (const auto& [value, record] : world().handles)
        if (record.kind == fake_handle_kind::entry && record.path == claimed) walked = fake_hex(value);
    // Finds the number of the handle opened on the claimed name, under which the fake logs the
    // calls made through it.
    const auto& calls = world().calls;
    auto judged = std::find(calls.begin(), calls.end(), "GetSecurityInfo(" + walked + ")");
    auto listed = std::find(calls.begin(), calls.end(), "NtQueryDirectoryFile(" + walked + ")");
    // A judgement that was not made would be calls.end(), so its presence is checked before the
    // order.
    EXPECT_NE(judged, calls.end());
    EXPECT_LT(judged, listed);
    EXPECT_TRUE(tree_at(claimed).empty());
}

TEST(reaper, a_claim_that_cannot_be_judged_again_under_its_new_name_is_not_walked) {
    set_up_temp();
    std::u16string dir = plant(u"onefile_300_5");
    // The first call judges the directory under its old name and succeeds; the second is the one
    // made through the handle after the rename.
    fail_call("GetSecurityInfo", 2, 5);

    ASSERT_FALSE(reap().exited);

    EXPECT_TRUE(tree_at(dir).empty());
    // All four planted paths are still there under the new name: the rename is not undone, and the
    // claim is left to a later run.
    EXPECT_EQ(tree_at(dir + u".reap").size(), 4u);
    EXPECT_TRUE(calls_named("DeleteFileW").empty());
}

TEST(reaper, removes_two_directories_a_run_and_leaves_the_rest_to_the_next) {
    set_up_temp();
    // All three are dead and private, so each could go; the limit of two decides, and start 0
    // makes the first two in the listing the ones removed.
    std::u16string first = plant(u"onefile_21_5"), second_dir = plant(u"onefile_22_5"), third = plant(u"onefile_23_5");
    start_at(0);

    ASSERT_FALSE(reap().exited);
    EXPECT_TRUE(tree_at(first).empty());
    EXPECT_TRUE(tree_at(second_dir).empty());
    EXPECT_EQ(tree_at(third).size(), 4u);
    EXPECT_TRUE(changes_at(third).empty());

    // One entry is left now, so any start falls on it and the process id need not be chosen again.
    ASSERT_FALSE(reap().exited);
    EXPECT_TRUE(tree_at(third).empty());
}

// The live runs' directories are listed before the dead one's: where the
// examination starts decides whether a run reaches it, and no run judges
// more than 32 entries. The start moves from run to run, so that a
// directory behind any number of unremovable ones is reached in time.
struct examined_case {
    const char* label;
    uint32_t live_runs;
    // The position in the listing, counted from 0, at which the examination begins.
    uint32_t start;
    bool dead_one_removed;
};

void PrintTo(const examined_case& c, std::ostream* os) { *os << c.label; }

class reaper_examined : public ::testing::TestWithParam<examined_case> {};

TEST_P(reaper_examined, looks_at_32_entries_of_temp_at_most_from_where_the_run_starts) {
    const examined_case& c = GetParam();
    set_up_temp();
    // Private directories whose processes are alive: they are judged and kept. So they use up the
    // 32 examinations without touching the limit of two removals, which would otherwise end the
    // run first.
    for (uint32_t i = 0; i < c.live_runs; ++i) {
        plant(u"onefile_" + utf16(std::to_string(1000 + i)) + u"_5");
        run_process(1000 + i, created - second);
    }
    // Listed last, at position live_runs, since 1000 to 1039 sort before 9999.
    std::u16string dead_dir = plant(u"onefile_9999_5");
    start_at(c.start);

    ASSERT_FALSE(reap().exited);

    EXPECT_EQ(tree_at(dead_dir).empty(), c.dead_one_removed);
    // The planted entries are the live ones and the dead one: 31 live runs give 32 judgements, and
    // 40 give 41, cut to 32.
    EXPECT_EQ(judged().size(), std::min<size_t>(c.live_runs + 1, 32));
}

// With 32 live runs the dead one lies at position 32: start 0 covers 0 to 31 and misses it, start
// 1 covers 1 to 32. With 40 it lies at 40: start 9 covers 9 to 40 and just reaches it, start 10
// reaches it and goes on at 0, start 5 ends at 36.
INSTANTIATE_TEST_SUITE_P(cases, reaper_examined,
                         ::testing::Values(examined_case{"the_32nd_entry_is_looked_at", 31, 0, true},
                                           examined_case{"the_33rd_is_not", 32, 0, false},
                                           examined_case{"a_later_start_reaches_it", 32, 1, true},
                                           examined_case{"behind_40_from_the_start", 40, 0, false},
                                           examined_case{"behind_40_from_a_start_that_reaches_it", 40, 9, true},
                                           examined_case{"behind_40_wrapping_round", 40, 10, true},
                                           examined_case{"behind_40_from_the_middle", 40, 5, false}),
                         label_name());

TEST(reaper, the_start_moves_from_run_to_run) {
    std::set<uint32_t> starts;
    // 40 neighbouring process ids at one time, then 40 seconds in a row for one id, over a listing
    // of 41 entries. The set keeps each start once, so at least 20 different ones have to come
    // out.
    for (uint32_t id = 100; id < 140; ++id) starts.insert(reap_start_position(now, id, 41));
    for (uint64_t time = now; time < now + 40 * second; time += second) starts.insert(reap_start_position(time, 100, 41));
    EXPECT_GE(starts.size(), 20u) << "the process id and the time move it";
    // A start of 41 or more would lie outside the listing.
    for (uint32_t start : starts) EXPECT_LT(start, 41u);
}

// A claim counts as removed only once it is gone: two claims that cannot go
// (a file held below each) leave room for a dead run's directory.
TEST(reaper, a_claim_that_stays_does_not_count_as_removed) {
    set_up_temp();
    for (const char16_t* name : {u"onefile_301_5.reap", u"onefile_302_5.reap"}) {
        // 11 minutes old, so both claims are stale and the reaper does try them; a fresh claim
        // would be passed over and prove nothing about the count.
        std::u16string claim = plant(name, private_facts(now - 11 * minute));
        world().held_files.insert(claim + u"\\main.dll");
    }
    std::u16string dead_dir = plant(u"onefile_9999_5");
    // Both claims come before the dead directory. If a failed attempt counted towards the limit of
    // two, the run would stop before reaching it.
    start_at(0);
    ASSERT_FALSE(reap().exited);
    EXPECT_TRUE(tree_at(dead_dir).empty());
}

// A stale claim is claimed again by a rename of its own: of two reapers that
// find it stale at once, the one whose rename fails (the other's came
// first) leaves it alone.
TEST(reaper, a_stale_claim_is_claimed_again_by_one_reaper_only) {
    set_up_temp();
    std::u16string claim = plant(u"onefile_301_5.reap", private_facts(now - 11 * minute));
    fail_call("MoveFileExW", 1, 2);  // gone: the other reaper renamed it first
    ASSERT_FALSE(reap().exited);
    // The new name is the claim's with a 2 behind it, ".reap2". The attempt has to be made, so the
    // claim was seen as stale and left alone because of the failed rename.
    EXPECT_TRUE(called("MoveFileExW(" + utf8(claim) + ", " + utf8(claim) + "2, 0)"));
    EXPECT_EQ(tree_at(claim).size(), 4u);
    EXPECT_TRUE(calls_named("DeleteFileW").empty());

    // The second half needs a new world: the first one's log of calls and its claim would
    // otherwise mix with what is checked below.
    reset_world();
    set_up_temp();
    // The way back: a stale ".reap2" becomes ".reap", so a claim taken over many times changes
    // between two names and does not grow.
    claim = plant(u"onefile_301_5.reap2", private_facts(now - 11 * minute));
    ASSERT_FALSE(reap().exited);
    EXPECT_TRUE(called("MoveFileExW(" + utf8(claim) + ", " + utf8(temp) + "\\onefile_301_5.reap, 0)"));
    EXPECT_TRUE(tree_at(claim).empty());
    EXPECT_TRUE(tree_at(temp + u"\\onefile_301_5.reap").empty());
}

TEST(reaper, a_claimed_name_that_does_not_fit_is_left_without_the_abort) {
    // 3 characters of drive, a backslash and the 31 of the own name are taken off, and 1 for the
    // zero. The own path thus has target_dir_capacity - 1 characters and just fits.
    std::u16string long_temp = u"C:\\" + std::u16string(target_dir_capacity - 1 - 3 - 1 - 31, u't');
    world().directories.insert(long_temp);
    std::u16string own = long_temp + u"\\onefile_4120_133537590000000000";
    copy_bounded(launcher_state.target_dir, own.c_str(), target_dir_capacity);
    // The name fits beside the parent; with ".reap" it does not.
    std::u16string dir = long_temp + u"\\onefile_300_13353758000000000";
    world().directories.insert(dir);
    world().directory_facts[dir] = private_facts();

    fake_outcome outcome = reap();

    // The reaper runs after the launcher's real work, so a name that is too long must make it skip
    // the entry, not end the process.
    EXPECT_FALSE(outcome.exited);
    EXPECT_TRUE(world().directories.count(dir));
    EXPECT_TRUE(calls_named("MoveFileExW").empty());
    EXPECT_EQ(calls_named("GetSecurityInfo").size(), 1u);  // it was judged, and only its claim did not fit
}

// A whole run on the fake world: an archive, a child that ends with 7.
void use_archive() {
    set_resource(archive_resource(compress_frame(record_stream({{u"main.dll", "MZ main"}, {u"lib\\x.dat", "x"}}))));
    set_up_temp();
    world().directories.insert(u"C:\\Tools");
    world().files[world().module_path] = "MZ launcher";
    // A status other than 0, so a run that reported the reaper's result or a default in place of
    // the child's would be noticed.
    world().child_template.exit_code = 7;
}

TEST(reaper, runs_after_the_own_clean_up_and_leaves_the_status_alone) {
    use_archive();
    std::u16string dir = plant(u"onefile_300_5");

    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });

    ASSERT_FALSE(outcome.exited) << outcome.stderr_text;
    EXPECT_EQ(outcome.status, 7);
    EXPECT_EQ(outcome.stderr_text, "");
    EXPECT_TRUE(tree_at(own_target).empty());
    EXPECT_TRUE(tree_at(dir).empty());
    // The own directory's last removal comes before the reaper's first look.
    size_t own_removal = 0, first_look = 0;
    for (size_t i = 0; i < world().calls.size(); ++i) {
        const std::string& call = world().calls[i];
        // Overwritten by each match, so the last one stays, while the search of TEMP below is
        // noted at its first match only.
        if (call == "CreateFileW(\\\\?\\" + utf8(own_target) + ", entry)") own_removal = i;
        if (call == "FindFirstFileExW(" + utf8(temp) + "\\onefile_*)" && !first_look) first_look = i;
    }
    // 0 stands for not found in both variables. This line makes sure of the first, and the
    // comparison after it then fails for a search that was not made.
    EXPECT_GT(own_removal, 0u);
    EXPECT_GT(first_look, own_removal);
}

// Any of the reaper's calls failing from its first on: the run ends as it
// would have, with its status and its output.
struct failing_call_case {
    const char* label;
    const char* call;
    // The call, counted from the start of the whole launcher run, from which on the failures
    // begin.
    int nth;
    bool removed;  // whether the planted directory goes all the same
};

void PrintTo(const failing_call_case& c, std::ostream* os) { *os << c.label; }

class reaper_failing_call : public ::testing::TestWithParam<failing_call_case> {};

TEST_P(reaper_failing_call, changes_nothing_of_the_run) {
    const failing_call_case& c = GetParam();
    use_archive();
    std::u16string dir = plant(u"onefile_300_5");
    // The last argument makes the failure lasting: the nth call and those after it fail, so a
    // retry does not help.
    fail_call(c.call, c.nth, 5, true);

    fake_outcome outcome = run_on_fake_world([] { return run_launcher(); });

    ASSERT_FALSE(outcome.exited) << outcome.stderr_text;
    EXPECT_EQ(outcome.status, 7);
    EXPECT_EQ(outcome.stdout_text + outcome.stderr_text, "");
    // The launcher's own clean-up is done before the reaper starts, so a failure in the reaper
    // must not leave this directory behind.
    EXPECT_TRUE(tree_at(own_target).empty());
    EXPECT_EQ(tree_at(dir).empty(), c.removed);
    // Holds for both outcomes: a directory that is kept was not renamed, and one that was renamed
    // is gone completely.
    EXPECT_TRUE(tree_at(dir + u".reap").empty());
}

// In the rows that expect false the failure comes at the rename or before it, so the directory
// stays under its own name. The last row fails after the rename, and the removal goes on.
INSTANTIATE_TEST_SUITE_P(
    cases, reaper_failing_call,
    // The unpack directory's creation reads the token three times before the reaper's turn.
    ::testing::Values(failing_call_case{"token_user", "GetTokenInformation", 4, false},
                      failing_call_case{"descriptor", "GetSecurityInfo", 1, false},
                      failing_call_case{"process", "GetProcessTimes", 1, false},
                      failing_call_case{"snapshot", "CreateToolhelp32Snapshot", 1, false},
                      failing_call_case{"rename", "MoveFileExW", 1, false},
                      // Without a new creation time the claim only looks older to the next reaper.
                      failing_call_case{"claim_time", "SetFileTime", 1, true}),
    label_name());

}  // namespace

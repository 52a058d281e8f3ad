// The removal walk on the fake world: its calls through the handles it
// holds, links removed as links (one swapped in under the walk included),
// read-only entries, entries it cannot remove, the bound of its handle
// stack, final paths that lie elsewhere, names no file system should give,
// the roots it refuses, and two removals at once.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/examination.h"
#include "platform/files.h"
#include "platform/system.h"
#include "removal/remove_tree.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

// Runs remove_tree against an in-memory world instead of a real disk and judges it by its answer,
// by the calls the world records and by what the world holds afterwards. A test first fills
// world() with folders, files, links and attributes, partly through put_file, then runs the walk.
// Some tests also set world().on_find_next, a hook that runs during the walk's listing steps, to
// change or probe the tree midway. Handle values in the expected calls are literals that follow
// the order of opens: root gets 0x100 and each later entry 4 more, so an added or reordered open
// shifts them.
const std::u16string temp = u"C:\\Users\\user1\\AppData\\Local\\Temp";
// Built from temp, so it must stay defined after it: globals of one file are initialised in the
// order of their definitions.
const std::u16string root = temp + u"\\onefile_4120_133537590000000000";

// Only puts the prefix in front, which suits drive paths. A UNC path has another extended form, so
// the UNC test spells that one out.
std::string extended(const std::u16string& path) { return "\\\\?\\" + utf8(path); }

// A file with the folders between `top` and it.
void put_file(const std::u16string& path, const std::string& bytes, const std::u16string& top = root) {
    // temp is created whatever top is, so root's parent exists in the tests that arrange their
    // tree through this helper.
    world().directories.insert(temp);
    world().directories.insert(top);
    // The search starts behind the separator that follows top, and the path is cut at each
    // separator found. For root\data\locked.txt that adds root\data; for root\a.txt nothing is
    // found and only top itself is added. The last part is the file's name and never becomes a
    // folder.
    for (size_t cut = path.find(u'\\', top.size() + 1); cut != std::u16string::npos; cut = path.find(u'\\', cut + 1))
        world().directories.insert(path.substr(0, cut));
    world().files[path] = bytes;
}

// Counts top itself as well as what lies under it. The comparison is a plain prefix test, so a
// sibling whose name merely begins like top would count too. Links are kept in a separate map and
// are not looked at here, which is why tests with links check world().links themselves.
bool nothing_below(const std::u16string& top) {
    for (const std::u16string& d : world().directories)
        if (d.size() >= top.size() && fake_plain_name(d).compare(0, top.size(), top) == 0) return false;
    for (const auto& [file, bytes] : world().files)
        if (file.compare(0, top.size(), top) == 0) return false;
    return true;
}

// Gives the index of the first call whose recorded text matches exactly, or -1 if there is none.
// Tests therefore write >= 0 for "was made" and -1 for "was never made".
long position_of(const std::string& call) {
    const auto& calls = world().calls;
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i] == call) return static_cast<long>(i);
    return -1;
}

// Pins the whole call sequence. Root is the one entry opened by its path; what lies below is
// opened by a bare name relative to its folder's handle. A folder takes a listing call for ".",
// one for "..", one for each entry and one that finds the end: five for root, four for sub. Its
// deletion follows that last call, when its entries are gone.
TEST(remove_tree, walks_a_small_tree_bottom_up_through_handles_it_holds_open) {
    put_file(root + u"\\a.txt", "a");
    put_file(root + u"\\sub\\b.txt", "b");
    EXPECT_TRUE(remove_tree(root.c_str()));
    const std::string r = extended(root);
    EXPECT_EQ(world().calls, (std::vector<std::string>{
                                 "CreateFileW(" + r + ", entry)",  // root, by its extended-length form
                                 "GetFileInformationByHandleEx(0x100, basic)",
                                 "NtQueryObject(0x100, name)",
                                 "NtQueryDirectoryFile(0x100)",  // "."
                                 "NtQueryDirectoryFile(0x100)",  // ".."
                                 "NtQueryDirectoryFile(0x100)",
                                 "NtCreateFile(0x100, a.txt, no directory)",  // listed as a file: no kind query
                                 "NtQueryObject(0x104, name)",
                                 "SetFileInformationByHandle(0x104, disposition)",
                                 "CloseHandle(0x104)",
                                 "NtQueryDirectoryFile(0x100)",
                                 "NtCreateFile(0x100, sub)",  // held open while the walk works below it
                                 "GetFileInformationByHandleEx(0x108, basic)",
                                 "NtQueryObject(0x108, name)",
                                 "NtQueryDirectoryFile(0x108)",
                                 "NtQueryDirectoryFile(0x108)",
                                 "NtQueryDirectoryFile(0x108)",
                                 "NtCreateFile(0x108, b.txt, no directory)",
                                 "NtQueryObject(0x10c, name)",
                                 "SetFileInformationByHandle(0x10c, disposition)",
                                 "CloseHandle(0x10c)",
                                 "NtQueryDirectoryFile(0x108)",
                                 "SetFileInformationByHandle(0x108, disposition)",
                                 "CloseHandle(0x108)",
                                 "NtQueryDirectoryFile(0x100)",
                                 "SetFileInformationByHandle(0x100, disposition)",
                                 "CloseHandle(0x100)",
                             }));
    EXPECT_TRUE(nothing_below(root));
    // The walk must stop at root: the folder that contains it stays.
    EXPECT_TRUE(world().directories.count(temp));
    EXPECT_TRUE(world().open_entries.empty());
}

// A tree of one shape: what stands there, what the walk answers, what is
// true afterwards.
struct shape_case {
    const char* label;
    // Runs before the removal and sets up the world; the walk is then started on root.
    std::function<void()> arrange;
    bool answer;  // whether nothing is left at root
    // Runs after the removal, for what is particular to this shape. The test body itself checks
    // the answer and that no handle or listing is left over.
    std::function<void()> check;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label for a failing
// case; otherwise it would dump the struct's bytes.
void PrintTo(const shape_case& c, std::ostream* os) { *os << c.label; }

class walk_shape : public ::testing::TestWithParam<shape_case> {};

TEST_P(walk_shape, is_removed_as_far_as_it_may_be) {
    const shape_case& c = GetParam();
    c.arrange();
    EXPECT_EQ(remove_tree(root.c_str()), c.answer);
    c.check();
    EXPECT_TRUE(world().open_entries.empty()) << "every handle closed";
    EXPECT_TRUE(world().searches.empty());
}

// A chain of one-unit folders below root down to `length` units, a file at its bottom.
std::u16string deepest_file(size_t length) {
    // Root has 65 units and a folder adds 2. The 4 in the loop's condition leaves room for one
    // more folder and for the file's two units. With a length of 72 the path grows to 67 and 69,
    // stops because 69 + 4 exceeds 72, and ends at 71 with the file. The result is thus the limit
    // or one unit less, never more.
    std::u16string path = root;
    while (path.size() + 4 <= length) path += u"\\d";
    path += u"\\f";
    put_file(path, "bottom");
    return path;
}

// A sibling of root, not below it, so nothing_below(root) ignores it and its content shows whether
// the walk reached through a link.
const std::u16string outside = temp + u"\\outside";

INSTANTIATE_TEST_SUITE_P(
    shapes, walk_shape,
    ::testing::Values(
        shape_case{"empty_root", [] { world().directories.insert(root); }, true,
                   [] { EXPECT_FALSE(world().directories.count(root)); }},
        shape_case{"read_only_file",
                   [] {
                       put_file(root + u"\\data\\locked.txt", "x");
                       world().attributes[root + u"\\data\\locked.txt"] = os_file_attribute_readonly;
                   },
                   true,
                   [] {
                       // Refused, then cleared through the file's own handle and deleted through it.
                       long cleared = position_of("SetFileInformationByHandle(0x108, basic 0x80)");
                       // Root is 0x100, data 0x104 and locked.txt 0x108, so the file is opened
                       // relative to data's handle.
                       EXPECT_GE(position_of("NtCreateFile(0x104, locked.txt, no directory)"), 0);
                       EXPECT_GE(cleared, 0);
                       // The second deletion must follow the clearing directly, on the same
                       // handle, so that no other entry can take the name in between.
                       EXPECT_EQ(world().calls[cleared + 1], "SetFileInformationByHandle(0x108, disposition)");
                       EXPECT_TRUE(calls_named("SetFileAttributesW").empty());
                       EXPECT_TRUE(nothing_below(root));
                   }},
        shape_case{"read_only_folders_and_root",
                   [] {
                       put_file(root + u"\\ro\\in.txt", "x");
                       // The attribute sits on a folder and on root itself, so it must not stop
                       // the walk for directories either.
                       world().attributes[root + u"\\ro"] = os_file_attribute_readonly;
                       world().attributes[root] = os_file_attribute_readonly;
                   },
                   true, [] { EXPECT_TRUE(nothing_below(root)); }},
        shape_case{"junction_to_a_folder_outside",
                   [] {
                       // temp is passed as top because outside does not lie below root. With the
                       // default, the search for separators would start at unit 66, past the end
                       // of this 50-unit path, and the folder outside would never be created.
                       put_file(outside + u"\\keep.txt", "keep", temp);
                       // Read-only, so that clearing the attribute through the link would show up
                       // in the check.
                       world().attributes[outside + u"\\keep.txt"] = os_file_attribute_readonly;
                       put_file(root + u"\\a.txt", "a");
                       // The flag tells a link to a folder (true) from a link to a file (false, as
                       // in the next shape).
                       world().links[root + u"\\link"] = {outside, true};
                   },
                   true,
                   [] {
                       // Opened as the link, deleted as one, never listed.
                       EXPECT_GE(position_of("NtCreateFile(0x100, link)"), 0);
                       // a.txt took 0x104, so 0x108 is the link's handle. A listing on it would be
                       // the walk stepping into the target.
                       EXPECT_EQ(position_of("NtQueryDirectoryFile(0x108)"), -1);
                       EXPECT_TRUE(world().links.empty());
                       // Looking up a missing key would give an empty string, so this comparison
                       // also proves that the file still exists.
                       EXPECT_EQ(world().files[outside + u"\\keep.txt"], "keep");
                       EXPECT_EQ(world().attributes[outside + u"\\keep.txt"], os_file_attribute_readonly);
                       EXPECT_TRUE(nothing_below(root));
                   }},
        shape_case{"link_to_a_file_outside",
                   [] {
                       put_file(outside + u"\\keep.txt", "keep", temp);
                       world().attributes[outside + u"\\keep.txt"] = os_file_attribute_readonly;
                       // put_file with temp as top does not create root, so it is added here.
                       world().directories.insert(root);
                       world().links[root + u"\\keep.txt"] = {outside + u"\\keep.txt", false};
                   },
                   true,
                   [] {
                       // The link is root's sole entry and so gets 0x104, the first handle after
                       // root's.
                       EXPECT_GE(position_of("SetFileInformationByHandle(0x104, disposition)"), 0);
                       EXPECT_TRUE(calls_named("SetFileAttributesW").empty());
                       EXPECT_TRUE(world().links.empty());
                       EXPECT_EQ(world().files[outside + u"\\keep.txt"], "keep");
                       EXPECT_EQ(world().attributes[outside + u"\\keep.txt"], os_file_attribute_readonly);
                   }},
        shape_case{"file_held_open_elsewhere",
                   [] {
                       put_file(root + u"\\a.txt", "a");
                       put_file(root + u"\\data\\held.txt", "held");
                       put_file(root + u"\\data\\z.txt", "z");
                       world().held_files.insert(root + u"\\data\\held.txt");
                   },
                   false,
                   [] {
                       EXPECT_TRUE(world().files.count(root + u"\\data\\held.txt"));
                       // A folder that still holds an entry cannot be deleted, so one held file
                       // keeps data and root in place and makes the answer false.
                       EXPECT_TRUE(world().directories.count(root + u"\\data"));
                       EXPECT_TRUE(world().directories.count(root));
                       EXPECT_FALSE(world().files.count(root + u"\\a.txt"));
                       EXPECT_FALSE(world().files.count(root + u"\\data\\z.txt"));  // the walk went on past it
                   }},
        shape_case{"file_this_process_has_open",
                   [] {
                       put_file(root + u"\\writing.bin", "part");
                       // The handle is dropped without being closed and shares writing but not
                       // deletion, so the file stays in use throughout the walk.
                       os_create_file((root + u"\\writing.bin").c_str(), os_generic_write, os_file_share_write,
                                      os_open_existing, 0);
                   },
                   false, [] { EXPECT_TRUE(world().files.count(root + u"\\writing.bin")); }},
        shape_case{"over_two_thousand_levels", [] { deepest_file(removal_path_units); }, true,
                   [] {
                       EXPECT_GT(calls_named("NtCreateFile").size(), 2000u);
                       EXPECT_GT(world().most_open_entries, 2000);  // every level held while below it
                       EXPECT_TRUE(nothing_below(root));
                   }},
        shape_case{"a_chain_deeper_than_the_handle_stack",
                   [] {
                       put_file(root + u"\\a.txt", "a");
                       std::u16string path = root;
                       // Root and 2060 folders make 2061 levels, nine more than the stack's 2052.
                       // The walk can enter root and 2051 folders below it; the next one is opened
                       // but not entered, so it and all its parents remain.
                       for (int level = 0; level < 2060; ++level) path += u"\\d";
                       put_file(path + u"\\f", "bottom");
                   },
                   false,
                   [] {
                       // The stack's 2052 levels, root's included, and the entry at hand.
                       EXPECT_EQ(world().most_open_entries, 2053);
                       // Root's five steps (".", "..", a.txt, d, the end), four for each level below.
                       EXPECT_EQ(calls_named("NtQueryDirectoryFile").size(), 5u + 2051u * 4);
                       EXPECT_FALSE(world().files.count(root + u"\\a.txt"));  // the walk went on past it
                       EXPECT_EQ(world().files.size(), 1u);                  // the bottom's file alone
                   }},
        shape_case{"entries_whose_final_path_lies_outside",
                   [] {
                       // Links that the platform shows as a plain file and folder (Unix links under Wine).
                       put_file(outside + u"\\keep.txt", "keep", temp);
                       put_file(root + u"\\a.txt", "a");
                       put_file(root + u"\\file-link", "the target's bytes");
                       // The file inside makes an entry into this folder visible: it would be
                       // opened and deleted.
                       put_file(root + u"\\folder-link\\inner.txt", "inner");
                       // Sets the path that the world reports for the opened handle; the walk
                       // compares this with root's own, whatever name it used for the open.
                       world().final_paths[root + u"\\file-link"] = u"\\\\?\\" + outside + u"\\keep.txt";
                       world().final_paths[root + u"\\folder-link"] = u"\\\\?\\" + outside;
                       // A final path that only begins like root's.
                       put_file(root + u"\\twin", "t");
                       // The first 65 units match root, but a "-" follows where a path below root
                       // has a separator. A bare prefix comparison would accept it.
                       world().final_paths[root + u"\\twin"] = u"\\\\?\\" + root + u"-twin";
                   },
                   false,
                   [] {
                       EXPECT_TRUE(world().files.count(root + u"\\file-link"));
                       EXPECT_TRUE(world().files.count(root + u"\\folder-link\\inner.txt"));
                       EXPECT_TRUE(world().files.count(root + u"\\twin"));
                       EXPECT_EQ(world().files[outside + u"\\keep.txt"], "keep");
                       EXPECT_FALSE(world().files.count(root + u"\\a.txt"));
                       // Neither entered nor changed: opened, judged, closed. a.txt and root (refused) alone
                       // are deleted through their handles.
                       EXPECT_EQ(calls_named("SetFileInformationByHandle"),
                                 (std::vector<std::string>{"SetFileInformationByHandle(0x104, disposition)",
                                                           "SetFileInformationByHandle(0x100, disposition)"}));
                       // One open each for a.txt, file-link, folder-link and twin. A fifth would
                       // be inner.txt or a second try at a refused entry.
                       EXPECT_EQ(calls_named("NtCreateFile").size(), 4u);
                   }}),
    label_name());

TEST(remove_tree, a_unc_root_is_walked_in_its_extended_form) {
    const std::u16string share_root = u"\\\\fileserver\\share\\tmp\\onefile_1_2";
    put_file(share_root + u"\\a\\b.txt", "b", share_root);
    EXPECT_TRUE(remove_tree(share_root.c_str()));
    // The two leading backslashes of the share give way to the UNC prefix; they are not kept
    // behind it.
    EXPECT_EQ(world().calls.front(), "CreateFileW(\\\\?\\UNC\\fileserver\\share\\tmp\\onefile_1_2, entry)");
    EXPECT_TRUE(nothing_below(share_root));
}

// Roots that the walk does not enter.
struct root_case {
    const char* label;
    // Passed to remove_tree as it stands, so it may be malformed and need not equal root.
    std::u16string given;
    std::function<void()> arrange;
    // True means that nothing is left at the path, so a root that was never there counts as
    // success.
    bool answer;
    // The complete call log in order, empty where the path is turned down before the platform is
    // asked.
    std::vector<std::string> calls;
};

void PrintTo(const root_case& c, std::ostream* os) { *os << c.label; }

class walk_root : public ::testing::TestWithParam<root_case> {};

TEST_P(walk_root, is_not_walked) {
    const root_case& c = GetParam();
    // With temp as top this leaves root uncreated, which the "missing" case depends on.
    put_file(outside + u"\\keep.txt", "keep", temp);
    c.arrange();
    EXPECT_EQ(remove_tree(c.given.c_str()), c.answer);
    EXPECT_EQ(world().calls, c.calls);
    EXPECT_EQ(world().files[outside + u"\\keep.txt"], "keep");
}

// A missing root costs one failed open and has no handle to close. A file is opened, recognised
// and closed untouched, while a junction is deleted through its own handle without a final path
// query. The last four are refused by their form alone: "relative" names a folder that exists, and
// "with_dot_dot" leads to the existing folder outside, so absence is not what stops them.
INSTANTIATE_TEST_SUITE_P(
    roots, walk_root,
    ::testing::Values(
        root_case{"missing", root, [] {}, true, {"CreateFileW(" + extended(root) + ", entry)"}},
        root_case{"a_file", root, [] { world().files[root] = "file"; }, false,
                  {"CreateFileW(" + extended(root) + ", entry)", "GetFileInformationByHandleEx(0x100, basic)",
                   "CloseHandle(0x100)"}},
        root_case{"a_junction", root, [] { world().links[root] = {outside, true}; }, true,
                  {"CreateFileW(" + extended(root) + ", entry)", "GetFileInformationByHandleEx(0x100, basic)",
                   "SetFileInformationByHandle(0x100, disposition)", "CloseHandle(0x100)"}},
        root_case{"relative", u"onefile_4120_1", [] { world().directories.insert(u"onefile_4120_1"); }, false, {}},
        root_case{"a_drive", u"C:\\", [] {}, false, {}},
        root_case{"with_dot_dot", temp + u"\\..\\Temp\\outside", [] {}, false, {}},
        root_case{"empty", u"", [] {}, false, {}}),
    label_name());

TEST(remove_tree, a_junction_at_the_root_is_removed_as_a_link_and_its_target_stays) {
    put_file(outside + u"\\keep.txt", "keep", temp);
    // Root is not a folder here; the link alone stands under its name.
    world().links[root] = {outside, true};
    EXPECT_TRUE(remove_tree(root.c_str()));
    EXPECT_TRUE(world().links.empty());
    EXPECT_TRUE(calls_named("NtQueryDirectoryFile").empty());
    EXPECT_EQ(world().files[outside + u"\\keep.txt"], "keep");
}

// Whether the walk changed nothing by name, opened only plain names relative
// to the handles it held, and deleted nothing but entries at or below root.
void expect_every_change_inside_root() {
    for (const char* by_name : {"DeleteFileW", "RemoveDirectoryW", "SetFileAttributesW"})
        EXPECT_TRUE(calls_named(by_name).empty()) << by_name;
    for (const std::string& call : calls_named("NtCreateFile")) {
        // Takes what follows the first comma and drops the closing bracket: "NtCreateFile(0x100,
        // sub)" gives "sub".
        std::string name = call.substr(call.find(", ") + 2);
        name.pop_back();
        EXPECT_FALSE(name.empty() || name == "." || name == "..") << call;
        // Both kinds of slash are ruled out, since an open must name one entry directly inside the
        // folder whose handle it uses.
        EXPECT_EQ(name.find_first_of("\\/"), std::string::npos) << call;
    }
    const std::u16string r = root;
    for (const auto& [value, record] : world().handles) {
        // Only handles through which a deletion was requested matter; those merely opened and
        // closed are skipped.
        if (!record.delete_pending) continue;
        // Comparing one unit more than root's length includes the separator, so a sibling such as
        // root-twin does not pass for something below root.
        EXPECT_TRUE(record.path == r || record.path.compare(0, r.size() + 1, r + u"\\") == 0) << utf8(record.path);
    }
}

// A name that a file system reports and that would lead out of root.
struct foreign_name_case {
    const char* label;
    // Handed to the walk unchanged by the listing, separators and dots included.
    std::u16string name;
    bool in_subfolder;  // reported by a folder below root, else by root itself
};

void PrintTo(const foreign_name_case& c, std::ostream* os) { *os << c.label; }

class walk_check : public ::testing::TestWithParam<foreign_name_case> {};

// The foreign name must make the answer false without ending the walk: the real entries next to it
// are still removed.
TEST_P(walk_check, refuses_a_path_that_does_not_lie_below_root) {
    const foreign_name_case& c = GetParam();
    world().files[temp + u"\\outside.txt"] = "outside";
    put_file(root + u"\\a.txt", "a");
    put_file(root + u"\\sub\\b.txt", "b");
    // The name is reported in addition to the folder's real entries, which is why a.txt and b.txt
    // can still be expected to go.
    world().listed_names[c.in_subfolder ? root + u"\\sub" : root] = {c.name};
    EXPECT_FALSE(remove_tree(root.c_str()));
    expect_every_change_inside_root();
    EXPECT_EQ(world().files[temp + u"\\outside.txt"], "outside");
    EXPECT_FALSE(world().files.count(root + u"\\a.txt"));
    EXPECT_FALSE(world().files.count(root + u"\\sub\\b.txt"));
}

// Joined to its folder, "..\outside.txt" in root is temp\outside.txt, and from sub it takes two
// steps up. "x\..\..\outside.txt" gets there by way of a made-up folder. The last two carry a
// separator at the start or the end only.
INSTANTIATE_TEST_SUITE_P(names, walk_check,
                         ::testing::Values(foreign_name_case{"parent", u"..\\outside.txt", false},
                                           foreign_name_case{"parent_from_a_subfolder", u"..\\..\\outside.txt", true},
                                           foreign_name_case{"through_a_name", u"x\\..\\..\\outside.txt", false},
                                           foreign_name_case{"forward_slashes", u"x/../../outside.txt", false},
                                           foreign_name_case{"a_separator_first", u"\\outside.txt", false},
                                           foreign_name_case{"a_separator_last", u"x\\", true}),
                         label_name());

// A folder that the walk will enter, swapped for a junction to a folder
// outside after its directory's listing has begun and before the walk opens
// it: at each depth, the walk opens the junction, deletes it as a link and
// leaves its target alone.
class walk_swap : public ::testing::TestWithParam<int> {};

TEST_P(walk_swap, a_folder_swapped_for_a_junction_is_removed_as_the_link) {
    const int depth = GetParam();
    std::u16string parent = root;
    // Depth 0 leaves parent at root; depth 2 gives root\d\d. The z.txt files both create the
    // levels and give the walk something to delete after the swapped entry.
    for (int level = 0; level < depth; ++level) {
        parent += u"\\d";
        put_file(parent + u"\\z.txt", "z");
    }
    const std::u16string victim = parent + u"\\a";  // listed first in its folder
    put_file(victim + u"\\v.txt", "v");
    put_file(outside + u"\\system.dll", "system", temp);
    world().attributes[outside + u"\\system.dll"] = os_file_attribute_readonly;
    bool swapped = false;
    world().on_find_next = [&] {
        // The hook reads and changes the world that the fake platform calls work on, so it takes
        // their lock.
        std::lock_guard guard(fake_lock());
        // Acts once, and not before the walk holds parent open, so that the swap happens under a
        // walk already working there.
        if (swapped || !world().open_entries.count(parent)) return;
        for (const auto& [value, search] : world().searches)
            if (world().handles[value].path == parent && !search.empty() && search.size() < 4) {
                // The listing holds "..", "a" and more: "a" is next but one.
                world().files.erase(victim + u"\\v.txt");
                // The folder's file is erased along with it; a path left under victim would make
                // nothing_below(root) fail.
                world().directories.erase(victim);
                world().links[victim] = {outside, true};
                swapped = true;
            }
    };
    EXPECT_TRUE(remove_tree(root.c_str()));
    // Guards the test itself: had the hook never matched, an ordinary tree would have been removed
    // and the other checks could pass without a swap.
    EXPECT_TRUE(swapped);
    EXPECT_TRUE(world().links.empty());
    EXPECT_TRUE(nothing_below(root));
    EXPECT_EQ(world().files[outside + u"\\system.dll"], "system");
    EXPECT_EQ(world().attributes[outside + u"\\system.dll"], os_file_attribute_readonly);
    expect_every_change_inside_root();
}

INSTANTIATE_TEST_SUITE_P(depths, walk_swap, ::testing::Values(0, 1, 2, 5));

TEST(remove_tree, a_file_swapped_for_a_junction_after_the_listing_is_deleted_as_the_link) {
    put_file(root + u"\\a.dll", "a");
    put_file(root + u"\\z.txt", "z");
    put_file(outside + u"\\system.dll", "system", temp);
    bool swapped = false;
    world().on_find_next = [&] {
        std::lock_guard guard(fake_lock());
        auto search = world().searches.find(0x100);
        // Root lists ".", "..", a.dll and z.txt. Three names left mean that "." alone has been
        // handed out, so a.dll is already listed as a file but not yet opened.
        if (swapped || search == world().searches.end() || search->second.size() != 3) return;
        world().files.erase(root + u"\\a.dll");  // "a.dll" comes next, listed as a file
        world().links[root + u"\\a.dll"] = {outside, true};
        swapped = true;
    };
    EXPECT_TRUE(remove_tree(root.c_str()));
    EXPECT_TRUE(swapped);
    EXPECT_GE(position_of("NtCreateFile(0x100, a.dll, no directory)"), 0);  // refused: a directory now
    // The second try drops the restriction to non-directories and gets the junction itself, which
    // is then deleted in place of its target.
    EXPECT_GE(position_of("NtCreateFile(0x100, a.dll)"), 0);
    EXPECT_TRUE(world().links.empty());
    EXPECT_TRUE(nothing_below(root));
    EXPECT_EQ(world().files[outside + u"\\system.dll"], "system");
}

TEST(remove_tree, no_name_that_the_walk_stands_on_can_be_renamed_or_removed) {
    put_file(root + u"\\sub\\deeper\\a.txt", "a");
    put_file(root + u"\\sub\\deeper\\b.txt", "b");
    std::vector<bool> refused;
    uint32_t error = 0;
    world().on_find_next = [&] {
        std::lock_guard guard(fake_lock());
        // An empty list means that the attempts are still to be made. They wait until the deepest
        // folder is open, when root and sub are held as well.
        if (!refused.empty() || !world().open_entries.count(root + u"\\sub\\deeper")) return;
        refused.push_back(!os_rename_directory((root + u"\\sub").c_str(), (temp + u"\\moved").c_str()));
        // Read at once, since the calls below may replace the last error.
        error = os_get_last_error();
        refused.push_back(!os_remove_directory((root + u"\\sub\\deeper").c_str()));
        refused.push_back(!os_rename_directory(root.c_str(), (temp + u"\\moved").c_str()));
    };
    EXPECT_TRUE(remove_tree(root.c_str()));
    // Also proves that the hook ran, as the list would be empty otherwise.
    EXPECT_EQ(refused, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(error, os_error_sharing_violation);
    EXPECT_TRUE(nothing_below(root));
    EXPECT_FALSE(world().directories.count(temp + u"\\moved"));
}

// The second removal is started from the hook, hence while the first is in the middle of its walk,
// and has to wait for the lock that remove_tree takes. It then finds no root and answers true, as
// for a missing one.
TEST(remove_tree, two_removals_of_one_tree_at_once_run_one_after_the_other_and_the_second_finds_it_gone) {
    put_file(root + u"\\sub\\a.txt", "a");
    put_file(root + u"\\sub\\b.txt", "b");
    put_file(root + u"\\c.txt", "c");
    world().files[temp + u"\\outside.txt"] = "outside";
    std::thread other;
    bool other_answer = false;
    world().on_find_next = [&] {
        // The hook runs at further listing steps too; a thread already started is joinable, so
        // only one is launched.
        if (other.joinable()) return;
        other = std::thread([&] { other_answer = remove_tree(root.c_str()); });
        // Waits until the second stands at the lock, whatever the machine's load.
        for (;;) {
            {
                // Held for the look at the counter only and released before the yield, so that the
                // second thread can get on and reach its wait.
                std::lock_guard guard(fake_lock());
                if (world().lock_waits > 0) break;
            }
            std::this_thread::yield();
        }
    };
    EXPECT_TRUE(remove_tree(root.c_str()));
    // Joined before other_answer and the call log are read, so nothing is still writing them.
    other.join();
    EXPECT_TRUE(other_answer);
    EXPECT_EQ(world().lock_waits, 1);
    // The second's one call, right after the first's last (the close of root): its open of
    // root finds nothing.
    const auto& calls = world().calls;
    // Stops the test here if the log is too short, because size() - 2 would wrap around below.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "CloseHandle(0x100)");
    EXPECT_EQ(calls.back(), "CreateFileW(" + extended(root) + ", entry)");
    EXPECT_EQ(calls_named("CreateFileW").size(), 2u);
    EXPECT_TRUE(nothing_below(root));
    expect_every_change_inside_root();
    EXPECT_EQ(world().files[temp + u"\\outside.txt"], "outside");
}

}  // namespace

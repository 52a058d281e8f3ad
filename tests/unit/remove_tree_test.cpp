// The removal walk on the fake world: its calls, links removed as links,
// read-only entries, entries it cannot remove, the check before each delete
// against names no file system should give, the roots it refuses, and two
// walks at once.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "launcher/removal/remove_tree.h"
#include "platform/files.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

const std::u16string temp = u"C:\\Users\\user1\\AppData\\Local\\Temp";
const std::u16string root = temp + u"\\onefile_4120_133537590000000000";

std::string extended(const std::u16string& path) { return "\\\\?\\" + utf8(path); }

// A file with the folders between `top` and it.
void put_file(const std::u16string& path, const std::string& bytes, const std::u16string& top = root) {
    world().directories.insert(temp);
    world().directories.insert(top);
    for (size_t cut = path.find(u'\\', top.size() + 1); cut != std::u16string::npos; cut = path.find(u'\\', cut + 1))
        world().directories.insert(path.substr(0, cut));
    world().files[path] = bytes;
}

bool nothing_below(const std::u16string& top) {
    for (const std::u16string& d : world().directories)
        if (d.size() >= top.size() && fake_plain_name(d).compare(0, top.size(), top) == 0) return false;
    for (const auto& [file, bytes] : world().files)
        if (file.compare(0, top.size(), top) == 0) return false;
    return true;
}

long position_of(const std::string& call) {
    const auto& calls = world().calls;
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i] == call) return static_cast<long>(i);
    return -1;
}

TEST(remove_tree, walks_a_small_tree_bottom_up_in_extended_form) {
    put_file(root + u"\\a.txt", "a");
    put_file(root + u"\\sub\\b.txt", "b");
    EXPECT_TRUE(remove_tree(root.c_str()));
    const std::string r = extended(root);
    EXPECT_EQ(world().calls, (std::vector<std::string>{
                                 "GetFileAttributesW(" + r + ")",
                                 "FindFirstFileExW(" + r + "\\*)",  // "."
                                 "FindNextFileW(0x100)",            // ".."
                                 "FindNextFileW(0x100)",
                                 "DeleteFileW(" + r + "\\a.txt)",
                                 "FindNextFileW(0x100)",
                                 "FindFirstFileExW(" + r + "\\sub\\*)",
                                 "FindNextFileW(0x104)",
                                 "FindNextFileW(0x104)",
                                 "DeleteFileW(" + r + "\\sub\\b.txt)",
                                 "FindNextFileW(0x104)",
                                 "FindClose(0x104)",
                                 "RemoveDirectoryW(" + r + "\\sub)",
                                 "FindNextFileW(0x100)",
                                 "FindClose(0x100)",
                                 "RemoveDirectoryW(" + r + ")",
                             }));
    EXPECT_TRUE(nothing_below(root));
    EXPECT_TRUE(world().directories.count(temp));
}

// A tree of one shape: what stands there, what the walk answers, what is
// true afterwards.
struct shape_case {
    const char* label;
    std::function<void()> arrange;
    bool answer;  // whether nothing is left at root
    std::function<void()> check;
};

class walk_shape : public ::testing::TestWithParam<shape_case> {};

TEST_P(walk_shape, is_removed_as_far_as_it_may_be) {
    const shape_case& c = GetParam();
    c.arrange();
    EXPECT_EQ(remove_tree(root.c_str()), c.answer);
    c.check();
    EXPECT_EQ(calls_named("FindClose").size(), calls_named("FindFirstFileExW").size()) << "every enumeration closed";
    EXPECT_TRUE(world().searches.empty());
}

// A chain of one-unit folders below root down to `length` units, a file at its bottom.
std::u16string deepest_file(size_t length) {
    std::u16string path = root;
    while (path.size() + 4 <= length) path += u"\\d";
    path += u"\\f";
    put_file(path, "bottom");
    return path;
}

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
                       const std::string file = extended(root + u"\\data\\locked.txt");
                       EXPECT_GE(position_of("SetFileAttributesW(" + file + ", 0x80)"), 0);
                       EXPECT_LT(position_of("SetFileAttributesW(" + file + ", 0x80)"),
                                 position_of("DeleteFileW(" + file + ")"));
                       EXPECT_TRUE(nothing_below(root));
                   }},
        shape_case{"read_only_folders_and_root",
                   [] {
                       put_file(root + u"\\ro\\in.txt", "x");
                       world().attributes[root + u"\\ro"] = os_file_attribute_readonly;
                       world().attributes[root] = os_file_attribute_readonly;
                   },
                   true, [] { EXPECT_TRUE(nothing_below(root)); }},
        shape_case{"junction_to_a_folder_outside",
                   [] {
                       put_file(outside + u"\\keep.txt", "keep", temp);
                       world().attributes[outside + u"\\keep.txt"] = os_file_attribute_readonly;
                       put_file(root + u"\\a.txt", "a");
                       world().links[root + u"\\link"] = {outside, true};
                   },
                   true,
                   [] {
                       EXPECT_GE(position_of("RemoveDirectoryW(" + extended(root + u"\\link") + ")"), 0);
                       EXPECT_EQ(position_of("FindFirstFileExW(" + extended(root + u"\\link") + "\\*)"), -1);
                       EXPECT_TRUE(world().links.empty());
                       EXPECT_EQ(world().files[outside + u"\\keep.txt"], "keep");
                       EXPECT_EQ(world().attributes[outside + u"\\keep.txt"], os_file_attribute_readonly);
                       EXPECT_TRUE(nothing_below(root));
                   }},
        shape_case{"link_to_a_file_outside",
                   [] {
                       put_file(outside + u"\\keep.txt", "keep", temp);
                       world().attributes[outside + u"\\keep.txt"] = os_file_attribute_readonly;
                       world().directories.insert(root);
                       world().links[root + u"\\keep.txt"] = {outside + u"\\keep.txt", false};
                   },
                   true,
                   [] {
                       EXPECT_GE(position_of("DeleteFileW(" + extended(root + u"\\keep.txt") + ")"), 0);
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
                       EXPECT_TRUE(world().directories.count(root + u"\\data"));
                       EXPECT_TRUE(world().directories.count(root));
                       EXPECT_FALSE(world().files.count(root + u"\\a.txt"));
                       EXPECT_FALSE(world().files.count(root + u"\\data\\z.txt"));  // the walk went on past it
                   }},
        shape_case{"file_this_process_has_open",
                   [] {
                       put_file(root + u"\\writing.bin", "part");
                       os_create_file((root + u"\\writing.bin").c_str(), os_generic_write, os_file_share_write,
                                      os_open_existing, 0);
                   },
                   false, [] { EXPECT_TRUE(world().files.count(root + u"\\writing.bin")); }},
        shape_case{"over_two_thousand_levels", [] { deepest_file(removal_path_units); }, true,
                   [] {
                       EXPECT_GT(calls_named("FindFirstFileExW").size(), 2000u);
                       EXPECT_TRUE(nothing_below(root));
                   }},
        shape_case{"an_entry_beyond_the_walks_reach",
                   [] {
                       std::u16string bottom = deepest_file(removal_path_units);
                       std::u16string beyond = bottom.substr(0, bottom.rfind(u'\\')) + u"\\" +
                                               std::u16string(200, u'n');
                       world().files[beyond] = "too deep";
                   },
                   false,
                   [] {
                       EXPECT_EQ(world().files.size(), 1u);  // the entry beyond alone, and its folders
                       for (const std::string& call : world().calls) EXPECT_EQ(call.find("nnnn"), std::string::npos);
                   }}),
    label_name());

TEST(remove_tree, a_unc_root_is_walked_in_its_extended_form) {
    const std::u16string share_root = u"\\\\fileserver\\share\\tmp\\onefile_1_2";
    put_file(share_root + u"\\a\\b.txt", "b", share_root);
    EXPECT_TRUE(remove_tree(share_root.c_str()));
    EXPECT_EQ(world().calls.front(), "GetFileAttributesW(\\\\?\\UNC\\fileserver\\share\\tmp\\onefile_1_2)");
    EXPECT_GE(position_of("DeleteFileW(\\\\?\\UNC\\fileserver\\share\\tmp\\onefile_1_2\\a\\b.txt)"), 0);
    EXPECT_TRUE(nothing_below(share_root));
}

// Roots that the walk does not enter.
struct root_case {
    const char* label;
    std::u16string given;
    std::function<void()> arrange;
    bool answer;
    std::vector<std::string> calls;
};

class walk_root : public ::testing::TestWithParam<root_case> {};

TEST_P(walk_root, is_not_walked) {
    const root_case& c = GetParam();
    put_file(outside + u"\\keep.txt", "keep", temp);
    c.arrange();
    EXPECT_EQ(remove_tree(c.given.c_str()), c.answer);
    EXPECT_EQ(world().calls, c.calls);
    EXPECT_EQ(world().files[outside + u"\\keep.txt"], "keep");
}

INSTANTIATE_TEST_SUITE_P(
    roots, walk_root,
    ::testing::Values(
        root_case{"missing", root, [] {}, true, {"GetFileAttributesW(" + extended(root) + ")"}},
        root_case{"a_file", root, [] { world().files[root] = "file"; }, false,
                  {"GetFileAttributesW(" + extended(root) + ")"}},
        root_case{"a_junction", root, [] { world().links[root] = {outside, true}; }, true,
                  {"GetFileAttributesW(" + extended(root) + ")", "RemoveDirectoryW(" + extended(root) + ")"}},
        root_case{"relative", u"onefile_4120_1", [] { world().directories.insert(u"onefile_4120_1"); }, false, {}},
        root_case{"a_drive", u"C:\\", [] {}, false, {}},
        root_case{"with_dot_dot", temp + u"\\..\\Temp\\outside", [] {}, false, {}},
        root_case{"empty", u"", [] {}, false, {}}),
    label_name());

TEST(remove_tree, a_junction_at_the_root_is_removed_as_a_link_and_its_target_stays) {
    put_file(outside + u"\\keep.txt", "keep", temp);
    world().links[root] = {outside, true};
    EXPECT_TRUE(remove_tree(root.c_str()));
    EXPECT_TRUE(world().links.empty());
    EXPECT_TRUE(calls_named("FindFirstFileExW").empty());
    EXPECT_EQ(world().files[outside + u"\\keep.txt"], "keep");
}

// Whether every path that the walk deleted, removed or changed lies below root.
void expect_every_change_inside_root() {
    const std::string r = extended(root);
    for (const std::string& call : world().calls) {
        std::string name = call.substr(0, call.find('('));
        if (name != "DeleteFileW" && name != "RemoveDirectoryW" && name != "SetFileAttributesW") continue;
        std::string path = call.substr(name.size() + 1, call.find_first_of(",)", name.size()) - name.size() - 1);
        EXPECT_EQ(path.compare(0, r.size(), r), 0) << call;
        EXPECT_EQ(path.find("\\..\\"), std::string::npos) << call;
        EXPECT_EQ(path.find('/'), std::string::npos) << call;
        EXPECT_EQ(path.find("\\\\", 4), std::string::npos) << call;  // an empty name
        EXPECT_NE(path.back(), '\\') << call;
    }
}

// A name that a file system reports and that would lead out of root.
struct foreign_name_case {
    const char* label;
    std::u16string name;
    bool in_subfolder;  // reported by a folder below root, else by root itself
};

class walk_check : public ::testing::TestWithParam<foreign_name_case> {};

TEST_P(walk_check, refuses_a_path_that_does_not_lie_below_root) {
    const foreign_name_case& c = GetParam();
    world().files[temp + u"\\outside.txt"] = "outside";
    put_file(root + u"\\a.txt", "a");
    put_file(root + u"\\sub\\b.txt", "b");
    world().listed_names[c.in_subfolder ? root + u"\\sub" : root] = {c.name};
    EXPECT_FALSE(remove_tree(root.c_str()));
    expect_every_change_inside_root();
    EXPECT_EQ(world().files[temp + u"\\outside.txt"], "outside");
    EXPECT_FALSE(world().files.count(root + u"\\a.txt"));
    EXPECT_FALSE(world().files.count(root + u"\\sub\\b.txt"));
}

INSTANTIATE_TEST_SUITE_P(names, walk_check,
                         ::testing::Values(foreign_name_case{"parent", u"..\\outside.txt", false},
                                           foreign_name_case{"parent_from_a_subfolder", u"..\\..\\outside.txt", true},
                                           foreign_name_case{"through_a_name", u"x\\..\\..\\outside.txt", false},
                                           foreign_name_case{"forward_slashes", u"x/../../outside.txt", false},
                                           foreign_name_case{"a_separator_first", u"\\outside.txt", false},
                                           foreign_name_case{"a_separator_last", u"x\\", true}),
                         label_name());

// Runs `body` once, on a thread of its own, at the nth FindNextFileW of the
// walk under way: the walk waits for it there.
void at_find_next(int nth, std::function<void()> body) {
    auto count = std::make_shared<int>(0);
    world().on_find_next = [count, nth, body] {
        if (++*count != nth) return;
        std::thread other(body);
        other.join();
    };
}

TEST(remove_tree, two_walks_of_two_trees_at_once_keep_apart) {
    const std::u16string second = temp + u"\\onefile_4120_2";
    put_file(root + u"\\sub\\a.txt", "a");
    put_file(root + u"\\sub\\b.txt", "b");
    put_file(second + u"\\other\\c.txt", "c", second);
    put_file(second + u"\\d.txt", "d", second);
    bool second_answer = false;
    at_find_next(4, [&] { second_answer = remove_tree(second.c_str()); });  // the first walk stands inside sub
    EXPECT_TRUE(remove_tree(root.c_str()));
    EXPECT_TRUE(second_answer);
    EXPECT_TRUE(nothing_below(root));
    EXPECT_TRUE(nothing_below(second));
    EXPECT_TRUE(world().directories.count(temp));
}

TEST(remove_tree, two_walks_of_one_tree_at_once_both_end_and_nothing_is_left) {
    put_file(root + u"\\sub\\a.txt", "a");
    put_file(root + u"\\sub\\b.txt", "b");
    put_file(root + u"\\c.txt", "c");
    world().files[temp + u"\\outside.txt"] = "outside";
    bool other_answer = false;
    at_find_next(4, [&] { other_answer = remove_tree(root.c_str()); });
    EXPECT_TRUE(remove_tree(root.c_str()));  // what it meets was removed meanwhile
    EXPECT_TRUE(other_answer);
    EXPECT_TRUE(nothing_below(root));
    expect_every_change_inside_root();
    EXPECT_EQ(world().files[temp + u"\\outside.txt"], "outside");
}

}  // namespace

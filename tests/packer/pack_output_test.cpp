// The output of tovras-pack: what it refuses to replace (each refusal by
// its message and status, every file as it was, no temporary left), the
// mode of a new and of a replaced output, the summary of a replacement, and
// an output inside the folder left out of the archive.
#include <sys/stat.h>  // umask, chmod

#include <functional>  // std::function
#include <map>         // std::map
#include <regex>       // std::regex

#include <gtest/gtest.h>

#include "pack_app.h"
#include "test_support.h"
#include "tests/support/label_name.h"

using namespace tovras_test;

namespace {

// Every path below `dir` with what it holds: a file's mode and bytes, a
// link's target. A refusal changes none of it.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    // A map keyed by path makes two snapshots comparable with ==, whatever order the folder
    // iterator answers. A new temporary adds a key, a removed file drops one, and a changed mode,
    // byte or link target changes a value, so the refusal test catches these with one comparison.
    std::map<std::string, std::string> seen;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        // symlink_status looks at the link itself. Following it would record the target's mode and
        // bytes, and an output that took the place of a link could then look unchanged. Folders
        // and other kinds get their mode alone.
        const fs::file_status status = fs::symlink_status(e.path());
        std::string what = std::to_string(static_cast<int>(status.permissions())) + " ";
        if (fs::is_symlink(status)) what += "-> " + fs::read_symlink(e.path()).string();
        else if (fs::is_regular_file(status)) what += read_file(e.path());
        seen[e.path().string()] = what;
    }
    return seen;
}

// 07777 keeps the nine rwx bits and the set-id and sticky bits. fs::status follows links, so for a
// link this is the mode of its target.
unsigned mode_of(const fs::path& file) { return static_cast<unsigned>(fs::status(file).permissions()) & 07777; }

// Sets the umask for the test's span; the packer started inherits it.
struct umask_guard {
    // umask() sets the new mask and answers the previous one, so this one call both changes and
    // saves it. The mask belongs to the whole process: without the destructor's restore it would
    // leak into later tests.
    explicit umask_guard(mode_t mask) : old(umask(mask)) {}
    ~umask_guard() { umask(old); }
    mode_t old;
};

// One refusal of the test below. prepare runs when the app and the template exist, and its string
// goes into --output unnormalized, so that a spelling such as S/sub/../t.exe reaches the packer
// and comes back in its message. error is what follows "tovras-pack: error: ".
struct output_case {
    const char* label;
    // Makes what the case needs in S (the app in S/app, the template S/t.exe)
    // and sets args; answers the --output argument.
    std::function<std::string(const fs::path& s, std::vector<std::string>& args)> prepare;
    std::string error;  // APP and S/ stand for those folders
};

// GoogleTest finds this by argument-dependent lookup and prints the label when a case fails, in
// place of a dump of the struct's bytes.
void PrintTo(const output_case& c, std::ostream* os) { *os << c.label; }

const char elsewhere[] = "; write the output elsewhere";

std::vector<output_case> output_cases() {
    return {
        {"template_by_another_spelling",
         [](auto& s, auto&) {
             // sub has to exist, because the system resolves sub/.. by walking through sub.
             fs::create_directories(s / "sub");
             return (s / "sub/../t.exe").string();
         },
         std::string("S/sub/../t.exe: is the same file as the launcher template S/t.exe") + elsewhere},
        {"template_through_a_hard_link",
         [](auto& s, auto&) {
             // A hard link is a second name for the same inode, so comparing paths, even resolved
             // ones, cannot show that both are the template.
             fs::create_hard_link(s / "t.exe", s / "linked.exe");
             return (s / "linked.exe").string();
         },
         std::string("S/linked.exe: is the same file as the launcher template S/t.exe") + elsewhere},
        {"icon_through_a_symbolic_link",
         [](auto& s, auto& args) {
             fs::copy_file(fixture("fixture.ico"), s / "app.ico");
             fs::create_symlink(s / "app.ico", s / "icon.exe");
             args.insert(args.end() - 1, {"--icon", (s / "app.ico").string()});
             return (s / "icon.exe").string();
         },
         std::string("S/icon.exe: is the same file as the icon S/app.ico") + elsewhere},
        {"file_of_the_folder_through_a_link_outside_it",
         [](auto& s, auto&) {
             fs::create_symlink(s / "app/data/big.bin", s / "big.exe");
             return (s / "big.exe").string();
         },
         std::string("S/big.exe: is the same file as APP/data/big.bin, which goes into the archive") + elsewhere},
        {"main_library_inside_the_folder",
         [](auto& s, auto&) { return (s / "app/./app.dll").string(); },
         std::string("APP/./app.dll: is the main library, which goes into the archive") + elsewhere},
        {"main_library_through_a_hard_link",
         [](auto& s, auto&) {
             fs::create_hard_link(s / "app/app.dll", s / "main.exe");
             return (s / "main.exe").string();
         },
         std::string("S/main.exe: is the main library, which goes into the archive") + elsewhere},
        // The other name of the file stays in the folder: only the output's own name is left out.
        {"hard_link_inside_the_folder",
         [](auto& s, auto&) {
             fs::copy_file(fixture("fixture_app.exe"), s / "app/lib/app.exe");
             fs::create_hard_link(s / "app/lib/app.exe", s / "app/lib/copy.exe");
             return (s / "app/lib/app.exe").string();
         },
         std::string("APP/lib/app.exe: is the same file as APP/lib/copy.exe, which goes into the archive") +
             elsewhere},
        {"text_file",
         [](auto& s, auto&) {
             write_text(s / "notes.txt", "keep me");
             return (s / "notes.txt").string();
         },
         "S/notes.txt: exists and is not a PE file; --force replaces it"},
        {"empty_file",
         [](auto& s, auto&) {
             write_text(s / "empty.exe", "");
             return (s / "empty.exe").string();
         },
         "S/empty.exe: exists and is not a PE file; --force replaces it"},
        {"text_file_inside_the_folder",
         [](auto& s, auto&) { return (s / "app/data/config.txt").string(); },
         "APP/data/config.txt: exists and is not a PE file; --force replaces it"},
        {"read_only_executable",
         [](auto& s, auto&) {
             fs::copy_file(fixture("fixture_app.exe"), s / "old.exe");
             // The copy is a PE file, so the read-only mode is what is left to refuse. The next
             // case shows that --force lifts the PE check but not this one.
             fs::permissions(s / "old.exe", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
             return (s / "old.exe").string();
         },
         "S/old.exe: exists and is read-only; make it writable to replace it"},
        {"read_only_executable_with_force",
         [](auto& s, auto& args) {
             fs::copy_file(fixture("fixture_app.exe"), s / "old.exe");
             fs::permissions(s / "old.exe", fs::perms::owner_read | fs::perms::owner_exec);
             args.insert(args.end() - 1, "--force");
             return (s / "old.exe").string();
         },
         "S/old.exe: exists and is read-only; make it writable to replace it"},
    };
}

class output_refusal : public ::testing::TestWithParam<output_case> {};

TEST_P(output_refusal, has_its_message_status_1_and_changes_no_file) {
    const output_case& c = GetParam();
    scratch s;
    make_app(s / "app", 1000);
    fs::copy_file(fixture("fixture_app.exe"), s / "t.exe");
    // unused.exe is a placeholder: prepare takes args by reference and answers the output, so args
    // must exist before the output is known. The loop then puts it in.
    std::vector<std::string> args = pack_args(s / "app", s / "unused.exe", {}, s / "t.exe");
    const std::string output = c.prepare(s.dir, args);
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--output") args[i + 1] = output;
    // Taken after prepare, so the files and links the case made itself count as the state to keep.
    const std::map<std::string, std::string> before = snapshot(s.dir);
    const run_result r = pack(args);
    EXPECT_EQ(r.status, 1);
    const std::string expected = replace_all(replace_all(c.error, "APP", (s / "app").string()), "S/", s.dir.string() + "/");
    EXPECT_EQ(r.err, "tovras-pack: error: " + expected + "\n");
    EXPECT_EQ(snapshot(s.dir), before) << "every file as it was, no temporary left";
}

INSTANTIATE_TEST_SUITE_P(outputs, output_refusal, ::testing::ValuesIn(output_cases()), label_name());

TEST(pack_output, a_new_output_is_executable_as_the_umask_allows) {
    scratch s;
    make_app(s / "app", 100);
    // A new output gets 0777 without the mask's bits: 0777 & ~027 is 0750. The first pair alone
    // names its type; the list takes its element type from it.
    for (const auto& [mask, mode] : {std::pair<mode_t, unsigned>{022, 0755}, {027, 0750}, {077, 0700}}) {
        SCOPED_TRACE(mask);
        const umask_guard guard(mask);
        // to_string writes the mask in decimal, so 022, 027 and 077 give app18.exe, app23.exe and
        // app63.exe. Separate names keep each output new; a shared one would be a replacement from
        // the second round on.
        const fs::path out = s / ("app" + std::to_string(mask) + ".exe");
        const run_result packed = pack(pack_args(s / "app", out, {"--level", "1"}));
        ASSERT_EQ(packed.status, 0) << packed.err;
        EXPECT_EQ(mode_of(out), mode);
        EXPECT_EQ(packed.err.find("replaced"), std::string::npos) << packed.err;
    }
}

TEST(pack_output, a_replaced_output_keeps_its_mode_and_the_summary_says_so) {
    scratch s;
    make_app(s / "app", 100);
    fs::create_directories(s / "out");
    fs::copy_file(fixture("fixture_app.exe"), s / "out/app.exe");
    // 0640 differs from the 0755 that a new file gets under the umask 022 set below, so a kept
    // mode can be told from a fresh one. chmod itself ignores the umask.
    ASSERT_EQ(chmod((s / "out/app.exe").c_str(), 0640), 0);
    const umask_guard guard(022);
    const run_result packed = pack(pack_args(s / "app", s / "out/app.exe", {"--level", "1"}));
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_TRUE(std::regex_search(packed.err, std::regex(R"( s \(replaced the earlier app\.exe\)\n$)"))) << packed.err;
    EXPECT_EQ(mode_of(s / "out/app.exe"), 0640u);
    // Mode and name alone would also fit an output that was not written; different bytes and a
    // readable archive show that it was.
    EXPECT_NE(read_bytes(s / "out/app.exe"), read_bytes(fixture("fixture_app.exe")));
    EXPECT_EQ(pack({"--list", (s / "out/app.exe").string()}).status, 0);
    EXPECT_EQ(list_dir(s / "out"), std::vector<std::string>{"app.exe"});
}

TEST(pack_output, force_replaces_a_file_that_is_not_a_pe_file) {
    scratch s;
    make_app(s / "app", 100);
    write_text(s / "notes.txt", "old notes");
    const run_result packed = pack(pack_args(s / "app", s / "notes.txt", {"--force", "--level", "1"}));
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_TRUE(std::regex_search(packed.err, std::regex(R"(\(replaced the earlier notes\.txt\)\n$)"))) << packed.err;
    EXPECT_EQ(pack({"--list", (s / "notes.txt").string()}).status, 0);
}

// The common layout: the exe in bin/ beside its DLLs, packed again and again.
TEST(pack_output, an_output_inside_the_folder_is_left_out_of_the_next_archive) {
    scratch s;
    make_app(s / "app", 100);
    const fs::path out = s / "app/lib/app.exe";
    const run_result first = pack(pack_args(s / "app", out, {"--level", "1"}));
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string first_list = pack({"--list", out.string()}).out;
    EXPECT_EQ(first_list.find("app.exe"), std::string::npos) << first_list;

    // The same file under another spelling: data/.. leads back to app. Comparing the text of the
    // paths would miss it and pack the earlier output.
    const run_result second = pack(pack_args(s / "app", s / "app/data/../lib/app.exe", {"--level", "1"}));
    ASSERT_EQ(second.status, 0) << second.err;
    // make_app lays down six files; the earlier lib/app.exe would make it seven.
    EXPECT_TRUE(std::regex_search(second.err, std::regex(R"(: 6 files, .*\(replaced the earlier app\.exe\)\n$)")))
        << second.err;
    const run_result listed = pack({"--list", out.string()});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, first_list) << "the earlier output is not packed";
    EXPECT_EQ(list_dir(s / "app/lib"), (std::vector<std::string>{"app.exe", "helper.dll"}));
}

}  // namespace

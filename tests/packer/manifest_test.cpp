// The manifest options: --uac-admin changes only the execution level of
// the template's manifest, --manifest FILE puts a well-formed assembly
// manifest in its place and refuses every other file with its reason,
// writing nothing. Manifests are read back with wrestool.
#include <gtest/gtest.h>

#include "pack_app.h"
#include "packer/carried/manifest.h"
#include "test_support.h"
#include "tests/support/label_name.h"

using namespace tovras_test;

namespace {

// Answers the manifest (RT_MANIFEST 1) of `image` as wrestool extracts it.
std::string extracted_manifest(const fs::path& image) { return extracted_resource(image, 24, 1); }

// The packer's own launcher templates are looked for in the directory of the packer executable
// under test.
fs::path beside_the_packer(const std::string& name) { return fs::path(TOVRAS_PACK_EXE).parent_path() / name; }

// Changes the first occurrence only, in the copy taken by value. An absent `from` gives "" and not
// the unchanged text, so a caller can tell that nothing was replaced.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    return at == std::string::npos ? "" : text.replace(at, from.size(), to);
}

struct uac_case {
    const char* label;
    std::vector<std::string> options;  // beside --uac-admin
    // Has to be the launcher that `options` make the packer use; the expected manifest is worked
    // out from this file, so a mismatch would compare against the wrong template.
    fs::path template_file;            // whose manifest is changed
};

// GoogleTest finds this by the parameter's type and prints the label in a failure, not a dump of
// the whole case.
void PrintTo(const uac_case& c, std::ostream* os) { *os << c.label; }

// The instantiated tests run under a prefixed suite name, templates/uac_admin, which is why the
// plain TEST(uac_admin, ...) tests below can share the name without sharing this fixture.
class uac_admin : public ::testing::TestWithParam<uac_case> {};

// The expected manifest is the template's own with one piece of text exchanged, and the packed
// image has to match it in full. A changed space, line end or attribute elsewhere in the manifest
// therefore fails the test too.
TEST_P(uac_admin, sets_require_administrator_and_keeps_everything_else) {
    // An empty tool path fails the test at once and does not skip it, so a machine without
    // wrestool cannot pass by running nothing.
    ASSERT_STRNE(TOOL_WRESTOOL, "") << "wrestool (icoutils) is needed";
    scratch s;
    make_app(s / "app", 10);
    std::vector<std::string> args = {"--main", "app.dll", "--output", (s / "app.exe").string(), "--uac-admin"};
    // The case's options go in before the application directory, which is added last as the
    // positional argument.
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    args.push_back((s / "app").string());
    const run_result r = pack(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string original = extracted_manifest(GetParam().template_file);
    // Tells a template that could not be read apart from one without asInvoker: both would leave
    // `expected` empty, and the later message would then blame the template's level.
    ASSERT_NE(original, "");
    // The search is for the exact spelling with double quotes, so a template that writes the
    // attribute in another way stops at the next assertion, before any comparison.
    const std::string expected = replaced(original, "level=\"asInvoker\"", "level=\"requireAdministrator\"");
    ASSERT_NE(expected, "") << "the template asks for asInvoker";
    EXPECT_EQ(extracted_manifest(s / "app.exe"), expected);
}

// With no option the windowed launcher is the template, with --console the console one, and
// --launcher names any other file; each is paired here with the file its manifest is read from.
INSTANTIATE_TEST_SUITE_P(
    templates, uac_admin,
    ::testing::Values(uac_case{"windowed", {}, beside_the_packer("tovras-launcher.exe")},
                      uac_case{"console", {"--console"}, beside_the_packer("tovras-launcher-console.exe")},
                      uac_case{"given_template", {"--launcher", fixture("fixture_app.exe").string()},
                               fixture("fixture_app.exe")}),
    label_name());

TEST(uac_admin, needs_a_manifest_with_an_execution_level) {
    // The leaves below carry their bytes in memory, so a default-constructed reader with no file
    // behind it is enough for the call.
    tovras::file_reader unused;
    std::vector<tovras::resource_leaf> leaves(1);
    leaves[0].type.id = 24;
    leaves[0].name.id = 1;
    // A well-formed assembly manifest with the right root, so that the missing execution level is
    // the only thing left to refuse.
    const std::string without = "<assembly xmlns='urn:schemas-microsoft-com:asm.v1' manifestVersion='1.0'/>";
    leaves[0].bytes.assign(without.begin(), without.end());
    EXPECT_EQ(outcome(tovras::require_administrator(leaves, unused)),
              "input: its manifest has no requestedExecutionLevel with a level for --uac-admin to set");
    // The same leaf under another name: its type is still 24, but only name 1 counts as the
    // manifest, so the error is now that there is none.
    leaves[0].name.id = 2;
    EXPECT_EQ(outcome(tovras::require_administrator(leaves, unused)),
              "input: it has no manifest (RT_MANIFEST 1) for --uac-admin to change");
}

// The level is changed where its value is written, whatever the quotes, the
// space around '=', the lines and the byte-order mark before it, a prefix
// or a reference in it; nothing else changes, a look-alike in another
// attribute included.
TEST(uac_admin, changes_the_level_where_it_is_written) {
    const std::string root = "<assembly xmlns='urn:schemas-microsoft-com:asm.v1' manifestVersion='1.0'>\n";
    // Leaves trustInfo and security open for the case to close. The prefix puts the element in
    // asm.v3, whereas in the second case the bare element inherits asm.v1 from the root; the level
    // has to be found in both.
    const std::string v3 = "<v3:trustInfo xmlns:v3='urn:schemas-microsoft-com:asm.v3'><v3:security>\n";
    // In the first case uiAccess holds the text level='asInvoker' ahead of the real attribute, so
    // a plain text search would change the wrong place. In the second &#73; stands for I: the
    // value has 9 characters but is written with 13, and all 13 have to go. Measuring the parsed
    // value would leave 4 behind.
    struct edit_case {
        const char* label;
        std::string before, after;
    } cases[] = {
        {"mark_declaration_and_lines",
         "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?>\r\n" + root + v3 +
             "  <v3:requestedExecutionLevel uiAccess=\"level='asInvoker'\"\n    level = 'asInvoker' />\n"
             "</v3:security></v3:trustInfo></assembly>",
         "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?>\r\n" + root + v3 +
             "  <v3:requestedExecutionLevel uiAccess=\"level='asInvoker'\"\n    level = 'requireAdministrator' />\n"
             "</v3:security></v3:trustInfo></assembly>"},
        {"reference_in_the_value",
         root + "<requestedExecutionLevel level=\"as&#73;nvoker\" uiAccess=\"false\"></requestedExecutionLevel></assembly>",
         root + "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"></requestedExecutionLevel></assembly>"},
    };
    for (const edit_case& c : cases) {
        tovras::file_reader unused;
        std::vector<tovras::resource_leaf> leaves(1);
        leaves[0].type.id = 24;
        leaves[0].name.id = 1;
        leaves[0].bytes.assign(c.before.begin(), c.before.end());
        EXPECT_EQ(outcome(tovras::require_administrator(leaves, unused)), "") << c.label;
        // The whole manifest is compared, so the bytes after the level must have moved along
        // intact: the new value has 20 characters, which makes the first case 11 bytes longer and
        // the second 7.
        EXPECT_EQ(std::string(leaves[0].bytes.begin(), leaves[0].bytes.end()), c.after) << c.label;
    }
}

TEST(uac_admin, with_manifest_is_a_usage_error) {
    scratch s;
    make_app(s / "app", 10);
    // This manifest would be taken on its own, so the error can only come from giving the two
    // options together.
    write_text(s / "m.xml", "<assembly xmlns='urn:schemas-microsoft-com:asm.v1' manifestVersion='1.0'/>");
    const run_result r = pack(pack_args(s / "app", s / "app.exe", {"--manifest", (s / "m.xml").string(), "--uac-admin"}));
    // Status 2 marks a wrong command line; a manifest file that is refused or cannot be read gives
    // 1, as the tests below check.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "tovras-pack: error: --uac-admin sets the level in the template's manifest, which --manifest FILE "
              "replaces: give requestedExecutionLevel level=\"requireAdministrator\" in FILE instead (see "
              "tovras-pack --help)\n");
    EXPECT_FALSE(fs::exists(s / "app.exe"));
}

struct manifest_case {
    const char* label;
    // A std::string and not a C string, because the UTF-16 cases hold NUL bytes that would end a C
    // string early.
    std::string text;
    // Only the reason: the test puts the program name and the path of the file before it.
    std::string error;  // "" when it is taken
};

void PrintTo(const manifest_case& c, std::ostream* os) { *os << c.label; }

// One test body serves both lists below, taken and refused; an empty `error` is what sends a case
// down the accepting branch.
class manifest_file : public ::testing::TestWithParam<manifest_case> {};

TEST_P(manifest_file, is_taken_as_it_is_or_refused_with_its_reason) {
    ASSERT_STRNE(TOOL_WRESTOOL, "") << "wrestool (icoutils) is needed";
    scratch s;
    make_app(s / "app", 10);
    write_file(s / "m.xml", GetParam().text);
    const run_result r = pack(pack_args(s / "app", s / "app.exe", {"--manifest", (s / "m.xml").string()}));
    if (GetParam().error.empty()) {
        ASSERT_EQ(r.status, 0) << r.err;
        // The manifest has to come back unchanged, with its byte-order mark, CR LF, comments and
        // character references as written, and not as a parsed and rewritten document.
        EXPECT_EQ(extracted_manifest(s / "app.exe"), GetParam().text);
        // What follows holds for refusals only.
        return;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tovras-pack: error: " + (s / "m.xml").string() + ": " + GetParam().error + "\n");
    // Listing the whole directory also catches a partial or temporary file left beside the output,
    // which a check for app.exe alone would miss.
    EXPECT_EQ(list_dir(s.dir), (std::vector<std::string>{"app", "m.xml"})) << "nothing is written";
}

const std::string open_root = "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">";

// These pin down what must not be refused: a declaration in lower-case utf-8, a prefixed root
// whose namespace is still asm.v1, decimal and hexadecimal references, comments and an instruction
// outside the root, markup characters inside CDATA, and the empty comment <!---->.
INSTANTIATE_TEST_SUITE_P(
    taken, manifest_file,
    ::testing::Values(
        manifest_case{"declaration_and_nesting",
                      "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n" + open_root +
                          "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>"
                          "<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>"
                          "</requestedPrivileges></security></trustInfo></assembly>\n",
                      ""},
        manifest_case{"byte_order_mark_and_prefix",
                      "\xEF\xBB\xBF<asm:assembly xmlns:asm='urn:schemas-microsoft-com:asm.v1' manifestVersion='1.0'>"
                      "<asm:description>caf\xC3\xA9 &amp; &#x263A; &lt;&#65;&gt;</asm:description></asm:assembly>",
                      ""},
        manifest_case{"comments_instructions_and_cdata",
                      "<!-- before -->\n<?note anything?>" + open_root +
                          "<![CDATA[ <not> & markup ]]><!----></assembly>\n<!-- after -->\n",
                      ""}),
    label_name());

// The UTF-16 texts give their length because they contain NULs: 2 bytes of mark and 4 characters
// of 2 bytes make 10, or 8 without the mark. Encodings are judged both by the declaration and by
// the bytes: declared_utf16 is plain 8-bit text and refused for its declaration, not_utf8 declares
// nothing and fails at the lone byte E9. The last five cases are well-formed XML and fail on the
// root's name, namespace or manifestVersion, each changed while the others stay right.
INSTANTIATE_TEST_SUITE_P(
    refused, manifest_file,
    ::testing::Values(
        manifest_case{"empty", "", "not well-formed XML (line 1: no element found)"},
        manifest_case{"text", "hello", "not well-formed XML (line 1: syntax error)"},
        manifest_case{"not_closed", open_root + "\n<description>", "not well-formed XML (line 2: no element found)"},
        manifest_case{"tags_crossed", open_root + "<a><b></a></b></assembly>",
                      "not well-formed XML (line 1: mismatched tag)"},
        manifest_case{"two_roots", open_root + "</assembly><assembly/>",
                      "not well-formed XML (line 1: junk after document element)"},
        manifest_case{"attribute_twice", "<assembly a='1' a='2'/>",
                      "not well-formed XML (line 1: duplicate attribute)"},
        manifest_case{"attribute_unquoted", "<assembly a=1/>",
                      "not well-formed XML (line 1: not well-formed (invalid token))"},
        manifest_case{"less_than_in_attribute", "<assembly a='<'/>",
                      "not well-formed XML (line 1: not well-formed (invalid token))"},
        manifest_case{"entity_undefined", open_root + "&nbsp;</assembly>",
                      "not well-formed XML (line 1: undefined entity)"},
        manifest_case{"bare_ampersand", open_root + "a & b</assembly>",
                      "not well-formed XML (line 1: not well-formed (invalid token))"},
        manifest_case{"reference_to_nul", open_root + "&#0;</assembly>",
                      "not well-formed XML (line 1: reference to invalid character number)"},
        manifest_case{"double_dash_in_comment", open_root + "\n\n<!-- a -- b --></assembly>",
                      "not well-formed XML (line 3: not well-formed (invalid token))"},
        manifest_case{"prefix_undeclared", "<asm:assembly manifestVersion='1.0'/>",
                      "not well-formed XML (line 1: unbound prefix)"},
        manifest_case{"doctype", "<!DOCTYPE assembly [<!ENTITY e 'x'>]>" + open_root + "&e;</assembly>",
                      "not well-formed XML (line 1: a DOCTYPE declaration, which a manifest does not take)"},
        manifest_case{"declaration_not_first", " <?xml version=\"1.0\"?>" + open_root + "</assembly>",
                      "not well-formed XML (line 1: XML or text declaration not at start of entity)"},
        manifest_case{"declared_utf16", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + open_root + "</assembly>",
                      "not well-formed XML (line 1: declared as UTF-16; only UTF-8 is taken)"},
        manifest_case{"doctype_after_comment", "<!-- a -->\n\n<!DOCTYPE assembly>" + open_root + "</assembly>",
                      "not well-formed XML (line 3: a DOCTYPE declaration, which a manifest does not take)"},
        manifest_case{"declared_latin1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + open_root + "caf\xE9</assembly>",
                      "not well-formed XML (line 1: declared as ISO-8859-1; only UTF-8 is taken)"},
        manifest_case{"declared_unknown", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + open_root + "</assembly>",
                      "not well-formed XML (line 1: declared as windows-1252; only UTF-8 is taken)"},
        manifest_case{"version_2", "<?xml version=\"2.0\"?>" + open_root + "</assembly>",
                      "not well-formed XML (line 1: the XML version 2.0 is not 1.x)"},
        manifest_case{"utf16_text", std::string("\xFF\xFE<\0a\0/\0>\0", 10),
                      "not well-formed XML (line 1: encoded as UTF-16; only UTF-8 is taken)"},
        manifest_case{"utf16_without_mark", std::string("<\0a\0/\0>\0", 8),
                      "not well-formed XML (line 1: encoded as UTF-16; only UTF-8 is taken)"},
        manifest_case{"not_utf8", open_root + "\ncaf\xE9</assembly>", "not well-formed XML (line 2: not well-formed (invalid token))"},
        manifest_case{"control_character", open_root + "\x01</assembly>",
                      "not well-formed XML (line 1: not well-formed (invalid token))"},
        manifest_case{"other_root", "<application xmlns='urn:schemas-microsoft-com:asm.v1' manifestVersion='1.0'/>",
                      "not an assembly manifest (its root element is <application> in the namespace "
                      "urn:schemas-microsoft-com:asm.v1; a manifest's is <assembly> in the namespace "
                      "urn:schemas-microsoft-com:asm.v1)"},
        manifest_case{"other_namespace", "<assembly xmlns='urn:schemas-microsoft-com:asm.v3' manifestVersion='1.0'/>",
                      "not an assembly manifest (its root element is <assembly> in the namespace "
                      "urn:schemas-microsoft-com:asm.v3; a manifest's is <assembly> in the namespace "
                      "urn:schemas-microsoft-com:asm.v1)"},
        manifest_case{"no_namespace", "<assembly manifestVersion='1.0'/>",
                      "not an assembly manifest (its root element is <assembly> in no namespace; a manifest's is "
                      "<assembly> in the namespace urn:schemas-microsoft-com:asm.v1)"},
        manifest_case{"no_manifest_version", "<assembly xmlns='urn:schemas-microsoft-com:asm.v1'/>",
                      "not an assembly manifest (<assembly> has no manifestVersion=\"1.0\")"},
        manifest_case{"other_manifest_version",
                      "<assembly xmlns='urn:schemas-microsoft-com:asm.v1' manifestVersion='2.0'/>",
                      "not an assembly manifest (<assembly> has no manifestVersion=\"1.0\")"}),
    label_name());

// Stands apart from the cases above because there is no text to write and the message has another
// form: "cannot read", the path, then the system's reason in brackets.
TEST(manifest_file, that_cannot_be_read_is_refused) {
    scratch s;
    make_app(s / "app", 10);
    const run_result r = pack(pack_args(s / "app", s / "app.exe", {"--manifest", (s / "none.xml").string()}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tovras-pack: error: cannot read " + (s / "none.xml").string() + " (No such file or directory)\n");
    // The output must be absent here too, although the application directory itself is fine and
    // could have been packed.
    EXPECT_FALSE(fs::exists(s / "app.exe"));
}

}  // namespace

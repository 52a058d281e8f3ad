// The resource tree: read from what windres wrote, changed, laid out anew,
// and read back from the packed image.
#include "pe/pe_resources.h"

#include <regex>    // std::regex
#include <sstream>  // std::istringstream

#include <gtest/gtest.h>

#include "packer/carried/ico_file.h"
#include "payload/archive_format.h"
#include "pe/byte_io.h"
#include "pe/icon_group.h"
#include "pe/pe_writer.h"
#include "tests/packer/pack_app.h"
#include "tests/packer/test_ico.h"
#include "tests/packer/test_support.h"
#include "tests/support/label_name.h"

using namespace tovras_test;
using tovras::resource_key;
using tovras::resource_leaf;

namespace {

resource_key id(uint16_t value) { return resource_key{false, value, {}}; }
resource_key named(const std::u16string& name) { return resource_key{true, 0, name}; }

std::string key_text(const resource_key& key) {
    if (!key.named) return std::to_string(key.id);
    std::string text = "'";
    // The cast keeps only the low byte, which is enough for the ASCII names used here. The quotes
    // match wrestool's way of showing a name, so a name 1 differs from an id 1.
    for (char16_t c : key.name) text += static_cast<char>(c);
    return text += "'";
}

std::vector<uint8_t> bytes_of(const resource_leaf& leaf, tovras::file_reader& reader) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(tovras::leaf_bytes(leaf, reader, bytes));
    return bytes;
}

// The reader stays with the leaves because a leaf read from a file names a place in it, and its
// bytes are fetched later through the same reader.
struct opened_image {
    tovras::file_reader reader;
    tovras::pe_headers headers;
    std::vector<resource_leaf> leaves;
};

// Returns nothing because the ASSERT macros need a void function; a failure ends only this
// function, not the test that called it.
void open_image(const fs::path& path, opened_image& image) {
    ASSERT_EQ(outcome(tovras::open_file_reader(path, image.reader)), "");
    ASSERT_EQ(outcome(tovras::read_pe_headers(image.reader, image.headers)), "");
    ASSERT_EQ(outcome(tovras::read_resources(image.reader, image.headers, image.leaves)), "");
}

TEST(pe_resources, reads_the_tree_that_windres_wrote_as_wrestool_lists_it) {
    ASSERT_STRNE(TOOL_WRESTOOL, "") << "wrestool (icoutils) is needed";
    opened_image image;
    open_image(fixture("fixture_app.exe"), image);
    std::string mine;
    for (const resource_leaf& l : image.leaves)
        mine += key_text(l.type) + " " + key_text(l.name) + " " + std::to_string(l.language) + " " +
                std::to_string(l.size) + "\n";
    // wrestool prints a named type's name in place of the leaf's own name:
    // compare the types, ids, languages and sizes.
    const run_result listed = run({TOOL_WRESTOOL, "-l", fixture("fixture_app.exe").string()});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::string theirs;
    // Captures the type, name, language and size from a line of wrestool's list; a line that does
    // not match fails the test instead of being passed over.
    const std::regex line(R"(--type=(\S+) --name=(\S+) --language=(\d+) \[.*size=(\d+)\])");
    std::istringstream lines(listed.out);
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, line)) << text;
        const std::string name = m[1].str()[0] == '\'' ? "'GREETING'" : m[2].str();
        theirs += m[1].str() + " " + name + " " + m[3].str() + " " + m[4].str() + "\n";
    }
    EXPECT_EQ(mine, theirs);

    std::vector<tovras::icon_image> icon;
    ASSERT_EQ(outcome(tovras::read_ico_file(fixture("fixture.ico"), icon)), "");
    ASSERT_EQ(icon.size(), 2u);
    // Leaf 0 is the named type, which sorts before the ids, so the two icon images are leaves 1
    // and 2, in the order of the .ico file.
    EXPECT_EQ(bytes_of(image.leaves[1], image.reader), icon[0].bytes);
    EXPECT_EQ(bytes_of(image.leaves[2], image.reader), icon[1].bytes);
}

struct archive_size_case {
    const char* label;
    size_t size;
};

void PrintTo(const archive_size_case& c, std::ostream* os) { *os << c.label; }

class packed_image : public ::testing::TestWithParam<archive_size_case> {};

TEST_P(packed_image, has_a_new_last_section_with_the_whole_tree) {
    scratch s;
    opened_image before;
    open_image(fixture("fixture_app.exe"), before);
    const std::vector<uint8_t> archive = sample_byte_vector(GetParam().size, 7);
    pack_with_archive_bytes(fixture("fixture_app.exe"), archive, s / "packed.exe");
    opened_image after;
    open_image(s / "packed.exe", after);
    const tovras::pe_headers& h = after.headers;

    // An ASSERT, since the loop below indexes the new sections by the old count.
    ASSERT_EQ(h.sections.size(), before.headers.sections.size() + 1);
    for (size_t i = 0; i < before.headers.sections.size(); ++i)
        EXPECT_EQ(h.sections[i].raw_pointer, before.headers.sections[i].raw_pointer);
    const tovras::pe_section& last = h.sections.back();
    const tovras::pe_section& previous = h.sections[h.sections.size() - 2];
    EXPECT_EQ(last.name, ".rsrc");
    // Initialized data (0x40) that is readable (0x40000000).
    EXPECT_EQ(last.characteristics, 0x40000040u);
    // Holds because the section before it takes no more than one page of memory.
    EXPECT_EQ(last.virtual_address, previous.virtual_address + 0x1000) << "the next free page";
    EXPECT_EQ(last.raw_pointer, previous.raw_pointer + previous.raw_size);
    EXPECT_EQ(last.raw_size % h.file_alignment, 0u);
    EXPECT_EQ(h.file_size, uint64_t{last.raw_pointer} + last.raw_size);
    EXPECT_EQ(h.size_of_image, tovras::align_up(last.virtual_address + last.virtual_size, h.section_alignment));
    EXPECT_EQ(h.size_of_initialized_data, before.headers.size_of_initialized_data + last.raw_size);
    const tovras::pe_data_directory resources = tovras::data_directory(h, tovras::directory_resource);
    EXPECT_EQ(resources.rva, last.virtual_address);
    EXPECT_EQ(resources.size, last.virtual_size);

    // Named type first, then ids ascending; the archive language neutral.
    std::vector<std::string> order;
    for (const resource_leaf& l : after.leaves) order.push_back(key_text(l.type) + "/" + key_text(l.name));
    const std::string archive_key = std::to_string(archive_resource_type) + "/" + std::to_string(archive_resource_id);
    EXPECT_EQ(order, (std::vector<std::string>{"'TEXTDATA'/'GREETING'", "3/1", "3/2", archive_key, "14/1", "24/1"}));
    const resource_leaf& packed_archive = after.leaves[3];
    EXPECT_EQ(packed_archive.language, 0);
    EXPECT_EQ(bytes_of(packed_archive, after.reader), archive);
    // `i` walks the new tree and `k` the old one, which has no archive: both agree up to 2, `i`
    // passes 3 by, and then new leaf 4 is compared with old leaf 3.
    for (size_t i = 0, k = 0; i < after.leaves.size(); ++i) {
        EXPECT_EQ((after.leaves[i].file_offset - last.raw_pointer) % 8, 0u) << order[i] << " aligned to 8";
        if (i == 3) continue;
        EXPECT_EQ(after.leaves[i].language, before.leaves[k].language);
        EXPECT_EQ(bytes_of(after.leaves[i], after.reader), bytes_of(before.leaves[k], before.reader)) << order[i];
        ++k;
    }
}

// Neither size is a multiple of 8, and 4099 also reaches three bytes past 4096, so the layout
// cannot get by without padding.
INSTANTIATE_TEST_SUITE_P(archive_sizes, packed_image,
                         ::testing::Values(archive_size_case{"one_byte", 1}, archive_size_case{"past_a_page", 4099}),
                         label_name());

// The first archive is far larger than the second, 100000 bytes against 3000, so anything left
// over from it would make the second image differ from the one packed directly.
TEST(pe_resources, a_packed_image_as_template_has_its_last_section_replaced) {
    scratch s;
    pack_with_archive_bytes(fixture("fixture_app.exe"), sample_byte_vector(100000, 1), s / "first.exe");
    tovras::pe_template second;
    pack_with_archive_bytes(s / "first.exe", sample_byte_vector(3000, 2), s / "second.exe", &second);
    EXPECT_TRUE(second.replaces_last);
    pack_with_archive_bytes(fixture("fixture_app.exe"), sample_byte_vector(3000, 2), s / "direct.exe");
    EXPECT_EQ(read_bytes(s / "second.exe"), read_bytes(s / "direct.exe"))
        << "repacking gives what packing the original template gives";
}

TEST(pe_resources, the_streamed_leaf_replaces_every_language_of_its_type_and_name) {
    const resource_key type = id(archive_resource_type), name = id(archive_resource_id),
                       other_name = id(archive_resource_id + 1);
    std::vector<resource_leaf> leaves(4);
    // The first two leaves share type and name and differ in language only, so both go; the other
    // two each differ in one key and keep their order. The streamed leaf is added at the end with
    // language 0.
    leaves[0].type = type, leaves[0].name = name, leaves[0].language = 1033;
    leaves[1].type = type, leaves[1].name = name, leaves[1].language = 0;
    leaves[2].type = type, leaves[2].name = other_name, leaves[2].language = 0;
    leaves[3].type = id(archive_resource_type + 1), leaves[3].name = name, leaves[3].language = 0;
    tovras::set_streamed_leaf(leaves, archive_resource_type, archive_resource_id);
    ASSERT_EQ(leaves.size(), 3u);
    EXPECT_EQ(leaves[0].name, other_name);
    EXPECT_EQ(leaves[1].type, id(archive_resource_type + 1)) << "another type of the same id stays";
    EXPECT_EQ(leaves[2].type, type);
    EXPECT_EQ(leaves[2].name, name);
    EXPECT_EQ(leaves[2].language, 0);
    EXPECT_EQ(leaves[2].origin, tovras::resource_origin::streamed);
}

resource_leaf memory_leaf(resource_key type, resource_key name, uint16_t language, std::vector<uint8_t> bytes) {
    // The leaf carries its bytes itself, so it needs no file: the icon tests below hand in a
    // reader that was never opened.
    resource_leaf leaf;
    leaf.type = type;
    leaf.name = name;
    leaf.language = language;
    leaf.bytes = std::move(bytes);
    return leaf;
}

std::vector<uint8_t> group_of(const std::vector<uint16_t>& ids) {
    // A group is a 6-byte header (0, type 1, the count) and 14 bytes per image: 16 by 16, 1 plane,
    // 32 bits, a size of 4 and the icon's id. The count and the ids are stored as a low byte only,
    // so both must stay below 256.
    std::vector<uint8_t> group = {0, 0, 1, 0, static_cast<uint8_t>(ids.size()), 0};
    for (uint16_t i : ids) {
        const std::vector<uint8_t> entry = {16, 16, 0, 0, 1, 0, 32, 0, 4, 0, 0, 0, static_cast<uint8_t>(i), 0};
        group.insert(group.end(), entry.begin(), entry.end());
    }
    return group;
}

TEST(pe_resources, icon_replaces_the_first_group_and_only_images_no_other_group_uses) {
    const resource_key icon = id(tovras::rt_icon), group = id(tovras::rt_group_icon);
    // MAINICON is the first group and loses both its languages. It uses images 1 and 2, but group
    // 5 uses 2 as well, so only image 1 goes; image 7 belongs to no group and stays.
    std::vector<resource_leaf> leaves = {
        memory_leaf(icon, id(1), 1031, {1}),
        memory_leaf(icon, id(2), 1031, {2}),
        memory_leaf(icon, id(3), 1031, {3}),
        memory_leaf(icon, id(7), 1031, {7}),  // in no group
        memory_leaf(group, named(u"MAINICON"), 1031, group_of({1, 2})),
        memory_leaf(group, named(u"MAINICON"), 1033, group_of({1})),
        memory_leaf(group, id(5), 1033, group_of({2, 3})),
    };
    const std::vector<ico_image> images = {dib_image(16, 16, 1), png_image(32, 32, 2), png_image(256, 256, 3)};
    std::vector<tovras::icon_image> parsed;
    ASSERT_EQ(outcome(tovras::parse_ico(make_ico(images), parsed)), "");
    tovras::file_reader unused;
    // The group id 1 is only for a template without a group; here the new group keeps the name
    // MAINICON and its first language, 1031.
    ASSERT_EQ(outcome(tovras::replace_icon_group(leaves, parsed, 1, unused)), "");

    std::vector<std::string> left;
    for (const resource_leaf& l : leaves)
        left.push_back(key_text(l.type) + "/" + key_text(l.name) + "/" + std::to_string(l.language));
    // With 2, 3 and 7 still taken, the three new images get the lowest free ids, 1, 4 and 5. What
    // stays keeps its order, and the new images come next with the group last.
    EXPECT_EQ(left, (std::vector<std::string>{"3/2/1031", "3/3/1031", "3/7/1031", "14/5/1033", "3/1/1031", "3/4/1031",
                                              "3/5/1031", "14/'MAINICON'/1031"}));
    for (size_t i = 0; i < images.size(); ++i) EXPECT_EQ(leaves[4 + i].bytes, images[i].bytes);
    std::vector<uint8_t> expected = {0, 0, 1, 0, 3, 0};
    const uint16_t new_ids[] = {1, 4, 5};
    for (size_t i = 0; i < images.size(); ++i) {
        const uint32_t size = static_cast<uint32_t>(images[i].bytes.size());
        // Width and height have one byte each, and the format writes 256 as 0, which is what the
        // mask leaves of the 256-pixel image.
        const std::vector<uint8_t> entry = {static_cast<uint8_t>(images[i].width & 0xFF),
                                            static_cast<uint8_t>(images[i].height & 0xFF), 0, 0, 1, 0, 32, 0,
                                            static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                                            static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24),
                                            static_cast<uint8_t>(new_ids[i]), 0};
        expected.insert(expected.end(), entry.begin(), entry.end());
    }
    EXPECT_EQ(leaves.back().bytes, expected);
}

TEST(pe_resources, icon_without_a_group_in_the_template_adds_the_group_it_is_given) {
    // The lone icon belongs to no group, so it is not removed and keeps id 1; the new image gets
    // 2. With no group to take a name or language from, the new group gets the id passed in, 7,
    // and language 0.
    std::vector<resource_leaf> leaves = {memory_leaf(id(tovras::rt_icon), id(1), 0, {9})};
    std::vector<tovras::icon_image> parsed;
    ASSERT_EQ(outcome(tovras::parse_ico(make_ico({dib_image(16, 16, 1)}), parsed)), "");
    tovras::file_reader unused;
    ASSERT_EQ(outcome(tovras::replace_icon_group(leaves, parsed, 7, unused)), "");
    ASSERT_EQ(leaves.size(), 3u);
    EXPECT_EQ(leaves[1].name, id(2)) << "icon id 1 is taken";
    EXPECT_EQ(leaves[2].type, id(tovras::rt_group_icon));
    EXPECT_EQ(leaves[2].name, id(7));
    EXPECT_EQ(leaves[2].language, 0);
}

}  // namespace

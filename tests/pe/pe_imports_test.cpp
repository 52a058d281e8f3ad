// The reader of the DLL names an image imports: against what the linker
// wrote, as read by objdump; both tables of a hand-made image in order; and
// every malformed table a clear failure.
#include <functional>  // std::function
#include <sstream>     // std::istringstream

#include <gtest/gtest.h>

#include "pe/byte_io.h"
#include "pe/pe_imports.h"
#include "tests/packer/dll_builder.h"
#include "tests/packer/test_support.h"
#include "tests/support/label_name.h"

using namespace tovras_test;

namespace {

// Reads the imports of the image `bytes`; answers the outcome and, in `names`,
// each name with " (delayed)" after a delay import.
std::string read_imports(const scratch& s, const std::vector<uint8_t>& bytes, std::vector<std::string>& names) {
    write_bytes(s / "image.dll", bytes);
    tovras::file_reader reader;
    tovras::pe_headers headers;
    if (tovras::pe_error error = tovras::open_file_reader(s / "image.dll", reader)) return outcome(error);
    if (tovras::pe_error error = tovras::read_pe_headers(reader, headers)) return outcome(error);
    std::vector<tovras::pe_import> imports;
    const tovras::pe_error error = tovras::read_imported_dlls(reader, headers, imports);
    // Whatever `imports` holds is copied even after an error. `names` grows and is not cleared, so
    // a caller that uses it twice empties it in between.
    for (const tovras::pe_import& i : imports) names.push_back(i.dll + (i.delayed ? " (delayed)" : ""));
    return outcome(error);
}

TEST(pe_imports, are_the_dll_names_that_objdump_reads_from_a_linked_library) {
    ASSERT_NE(std::string(TOOL_OBJDUMP), "") << "x86_64-w64-mingw32-objdump is needed";
    std::istringstream dump(command_output(shell_quoted(TOOL_OBJDUMP) + " -p " +
                                           shell_quoted(fixture("fixture_main.dll").string())));
    std::vector<std::string> expected;
    // objdump -p prints a line with DLL Name: for each import descriptor; the 10 characters
    // skipped are that label with its trailing space. The lines keep the table's order, which the
    // comparison then checks too.
    for (std::string line; std::getline(dump, line);)
        if (const size_t at = line.find("DLL Name: "); at != std::string::npos) expected.push_back(line.substr(at + 10));
    // Guards against a dump that failed or changed its wording, which would leave nothing to
    // compare with.
    ASSERT_FALSE(expected.empty());
    scratch s;
    std::vector<std::string> names;
    EXPECT_EQ(read_imports(s, read_bytes(fixture("fixture_main.dll")), names), "");
    EXPECT_EQ(names, expected);
}

// Normal imports come first and delayed ones after them, whatever the alphabetical order of the
// names: lazy.dll stays ahead of a.dll.
TEST(pe_imports, come_from_both_tables_each_in_its_order) {
    scratch s;
    std::vector<std::string> names;
    EXPECT_EQ(read_imports(s, build_dll({0x8664, {"KERNEL32.dll", "b.dll"}, {"lazy.dll", "a.dll"}}).bytes, names), "");
    EXPECT_EQ(names, (std::vector<std::string>{"KERNEL32.dll", "b.dll", "lazy.dll (delayed)", "a.dll (delayed)"}));
    names.clear();
    EXPECT_EQ(read_imports(s, build_dll({0x8664, {}, {}}).bytes, names), "");
    EXPECT_EQ(names, std::vector<std::string>{}) << "an image without either table imports nothing";
}

struct malformed_case {
    const char* label;
    dll_plan plan;
    std::function<void(built_dll&)> damage;
    std::string error;
};

void PrintTo(const malformed_case& c, std::ostream* os) { *os << c.label; }

// at() throws std::out_of_range when the field's first byte lies outside the image.
void set_u32(built_dll& dll, uint32_t offset, uint32_t value) { tovras::store_u32(&dll.bytes.at(offset), value); }

// A data directory entry is 8 bytes, its RVA first; the import table is entry 1 and the
// delay-import table entry 13, 104 bytes in.
constexpr uint32_t import_rva_field = 8 * 1, delay_rva_field = 8 * 13;
const dll_plan two_imports = {0x8664, {"KERNEL32.dll", "b.dll"}, {"lazy.dll"}};

// The section lies at 0x200 in the file and at 0x1000 in memory, so a file offset becomes an RVA
// by adding 0x1000 and taking away 0x200. A table set 12 bytes before the section's end cannot
// hold a 20-byte descriptor. The name field is at 12 in an import descriptor, so the second one's
// is at 20 + 12, and at 4 in a delay descriptor.
std::vector<malformed_case> malformed_cases() {
    return {
        {"import_table_outside_the_file", two_imports,
         [](built_dll& d) { set_u32(d, d.directories + import_rva_field, 0x9000); },
         "damaged import directory (descriptor 0 lies outside the file)"},
        {"import_table_across_the_section_end", two_imports,
         [](built_dll& d) { set_u32(d, d.directories + import_rva_field, 0x1000 + d.section_end - 0x200 - 12); },
         "damaged import directory (descriptor 0 lies outside the file)"},
        {"second_name_outside_the_file", two_imports, [](built_dll& d) { set_u32(d, d.import_table + 20 + 12, 0x8000); },
         "damaged import directory (the name of descriptor 1 lies outside the file)"},
        {"descriptor_without_a_name", two_imports, [](built_dll& d) { set_u32(d, d.import_table + 12, 0); },
         "damaged import directory (descriptor 0 has no name)"},
        {"empty_name", two_imports, [](built_dll& d) { d.bytes.at(d.names[1]) = 0; },
         "damaged import directory (the name of descriptor 1 is empty)"},
        {"name_longer_than_a_file_name", {0x8664, {std::string(300, 'x') + ".dll"}, {}}, [](built_dll&) {},
         "damaged import directory (the name of descriptor 0 is longer than 256 bytes)"},
        {"name_unended_at_the_section_end", two_imports,
         [](built_dll& d) {
             // Fills the last four bytes so that no NUL ends the name before the section does; the
             // name field then points at the first of them.
             for (uint32_t at = d.section_end - 4; at < d.section_end; ++at) d.bytes.at(at) = 'x';
             set_u32(d, d.import_table + 12, 0x1000 + d.section_end - 0x200 - 4);
         },
         "damaged import directory (the name of descriptor 0 runs past the end of its section)"},
        {"delay_table_outside_the_file", two_imports,
         [](built_dll& d) { set_u32(d, d.directories + delay_rva_field, 0x9000); },
         "damaged delay-import directory (descriptor 0 lies outside the file)"},
        {"delay_name_outside_the_file", two_imports, [](built_dll& d) { set_u32(d, d.delay_table + 4, 0x8000); },
         "damaged delay-import directory (the name of descriptor 0 lies outside the file)"},
    };
}

class pe_imports_malformed : public ::testing::TestWithParam<malformed_case> {};

TEST_P(pe_imports_malformed, is_a_damaged_image) {
    // The damage comes after building because it needs the offsets that build_dll() hands out.
    // name_longer_than_a_file_name damages nothing, as its 304 characters are already too many.
    built_dll dll = build_dll(GetParam().plan);
    GetParam().damage(dll);
    scratch s;
    std::vector<std::string> names;
    EXPECT_EQ(read_imports(s, dll.bytes, names), "damaged: " + GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(tables, pe_imports_malformed, ::testing::ValuesIn(malformed_cases()), label_name());

}  // namespace

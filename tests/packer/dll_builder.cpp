#include "dll_builder.h"

#include <gtest/gtest.h>

#include "pe/byte_io.h"
#include "test_support.h"

namespace tovras_test {

namespace {

// A file offset is the RVA less section_rva plus section_offset: RVA 0x1028 lies at 0x228. The
// headers must end below section_offset; the larger, 64-bit ones end at 0x170.
constexpr uint32_t section_rva = 0x1000;
constexpr uint32_t section_offset = 0x200;
constexpr uint32_t file_alignment = 0x200;
constexpr uint32_t section_alignment = 0x1000;

// The section's contents, addressed by RVA while they grow.
struct section_data {
    std::vector<uint8_t> bytes;
    uint32_t place(size_t size) {  // answers the RVA of `size` new zero bytes, 8-aligned
        bytes.resize(tovras::align_up(bytes.size(), 8));
        const uint32_t rva = section_rva + static_cast<uint32_t>(bytes.size());
        bytes.resize(bytes.size() + size);
        return rva;
    }
    // The extra byte stays zero and ends the string. Zero bytes inside `s` are copied too, which
    // the hint before an imported name needs.
    uint32_t text(const std::string& s) {
        const uint32_t rva = place(s.size() + 1);
        std::copy(s.begin(), s.end(), at(rva));
        return rva;
    }
    // The pointer holds only until the next place(), which may move the bytes; that is why the
    // tables are kept as RVAs.
    uint8_t* at(uint32_t rva) { return bytes.data() + (rva - section_rva); }
    void u32(uint32_t rva, uint32_t v) { tovras::store_u32(at(rva), v); }
    void u64(uint32_t rva, uint64_t v) { tovras::store_u64(at(rva), v); }
};

}  // namespace

built_dll build_dll(const dll_plan& plan) {
    const bool pe32 = plan.machine == 0x014C;
    section_data s;
    // The export directory: one function, named run_code; a program has none.
    const uint32_t exports = plan.program ? 0 : s.place(40);
    if (!plan.program) {
        const uint32_t functions = s.place(4), names = s.place(4), ordinals = s.place(2);
        s.u32(exports + 12, s.text("fixture.dll"));
        s.u32(exports + 16, 1);  // ordinal base
        s.u32(exports + 20, 1);
        s.u32(exports + 24, 1);
        s.u32(exports + 28, functions);
        s.u32(exports + 32, names);
        s.u32(exports + 36, ordinals);
        s.u32(functions, section_rva);
        s.u32(names, s.text("run_code"));
    }

    const uint32_t imports = s.place(20 * (plan.imports.size() + 1));
    const uint32_t delays = s.place(32 * (plan.delay_imports.size() + 1));
    std::vector<uint32_t> name_rvas;
    auto thunks = [&](uint32_t hint_name) {  // a lookup table of one entry and its end
        const uint32_t table = s.place(16);
        s.u64(table, hint_name);
        return table;
    };
    for (size_t i = 0; i < plan.imports.size(); ++i) {
        const uint32_t d = imports + 20 * static_cast<uint32_t>(i);
        const uint32_t hint_name = s.text(std::string("\0\0imported", 10));
        s.u32(d, thunks(hint_name));
        name_rvas.push_back(s.text(plan.imports[i]));
        s.u32(d + 12, name_rvas.back());
        s.u32(d + 16, thunks(hint_name));
    }
    for (size_t i = 0; i < plan.delay_imports.size(); ++i) {
        const uint32_t d = delays + 32 * static_cast<uint32_t>(i);
        const uint32_t hint_name = s.text(std::string("\0\0delayed", 9));
        s.u32(d, 1);  // the fields are RVAs
        name_rvas.push_back(s.text(plan.delay_imports[i]));
        s.u32(d + 4, name_rvas.back());
        s.u32(d + 8, s.place(8));  // the module handle
        s.u32(d + 12, thunks(hint_name));
        s.u32(d + 16, thunks(hint_name));
    }
    const uint32_t raw_size = static_cast<uint32_t>(tovras::align_up(s.bytes.size(), file_alignment));
    s.bytes.resize(raw_size);
    // The resources' section follows the first, in the file as in memory.
    const uint32_t resources_rva = section_rva + static_cast<uint32_t>(tovras::align_up(raw_size, section_alignment));
    tovras::resource_section resources;
    if (!plan.resources.empty()) {
        tovras::file_reader none;
        EXPECT_FALSE(tovras::lay_out_resources(plan.resources, resources_rva, none, resources));
    }
    const uint32_t resources_size = static_cast<uint32_t>(tovras::align_up(resources.head.size(), file_alignment));
    const uint16_t section_count = plan.resources.empty() ? 1 : 2;

    built_dll dll;
    std::vector<uint8_t>& b = dll.bytes;
    const uint32_t optional_size = pe32 ? 96 + 16 * 8 : 112 + 16 * 8;
    b.assign(section_offset + raw_size + resources_size, 0);
    b[0] = 'M';
    b[1] = 'Z';
    const uint32_t pe = 0x40;
    tovras::store_u32(&b[0x3C], pe);
    b[pe] = 'P';
    b[pe + 1] = 'E';
    tovras::store_u16(&b[pe + 4], plan.machine);
    tovras::store_u16(&b[pe + 6], section_count);
    tovras::store_u16(&b[pe + 20], static_cast<uint16_t>(optional_size));
    // Executable; 32-bit or large-address aware; a DLL unless a program.
    tovras::store_u16(&b[pe + 22], static_cast<uint16_t>((pe32 ? 0x0102 : 0x0022) | (plan.program ? 0 : 0x2000)));
    uint8_t* o = &b[pe + 24];
    tovras::store_u16(o, pe32 ? 0x10B : 0x20B);
    tovras::store_u32(o + 32, section_alignment);
    tovras::store_u32(o + 36, file_alignment);
    tovras::store_u32(o + 56, resources_rva + static_cast<uint32_t>(tovras::align_up(resources_size, section_alignment)));
    tovras::store_u32(o + 60, section_offset);
    tovras::store_u16(o + 68, plan.program ? plan.subsystem : 3);
    const uint32_t directories = pe32 ? 96 : 112;
    tovras::store_u32(o + directories - 4, 16);
    uint8_t* d = o + directories;
    if (!plan.program) {
        tovras::store_u32(d + 0, exports);
        tovras::store_u32(d + 4, 40);
    }
    if (!plan.resources.empty()) {
        tovras::store_u32(d + 8 * 2, resources_rva);
        tovras::store_u32(d + 8 * 2 + 4, static_cast<uint32_t>(resources.head.size()));
    }
    if (!plan.imports.empty()) {
        tovras::store_u32(d + 8, imports);
        tovras::store_u32(d + 12, 20 * static_cast<uint32_t>(plan.imports.size() + 1));
    }
    if (!plan.delay_imports.empty()) {
        tovras::store_u32(d + 8 * 13, delays);
        tovras::store_u32(d + 8 * 13 + 4, 32 * static_cast<uint32_t>(plan.delay_imports.size() + 1));
    }
    uint8_t* section = o + optional_size;
    std::copy_n(".rdata", 6, section);
    tovras::store_u32(section + 8, static_cast<uint32_t>(s.bytes.size()));
    tovras::store_u32(section + 12, section_rva);
    tovras::store_u32(section + 16, raw_size);
    tovras::store_u32(section + 20, section_offset);
    tovras::store_u32(section + 36, 0x40000040);  // initialised data, readable
    std::copy(s.bytes.begin(), s.bytes.end(), b.begin() + section_offset);
    if (!plan.resources.empty()) {
        uint8_t* rsrc = section + 40;
        std::copy_n(".rsrc", 5, rsrc);
        tovras::store_u32(rsrc + 8, static_cast<uint32_t>(resources.head.size()));
        tovras::store_u32(rsrc + 12, resources_rva);
        tovras::store_u32(rsrc + 16, resources_size);
        tovras::store_u32(rsrc + 20, section_offset + raw_size);
        tovras::store_u32(rsrc + 36, 0x40000040);
        std::copy(resources.head.begin(), resources.head.end(), b.begin() + section_offset + raw_size);
    }

    dll.import_table = imports - section_rva + section_offset;
    dll.delay_table = delays - section_rva + section_offset;
    dll.directories = pe + 24 + directories;
    dll.section_end = section_offset + raw_size;
    for (uint32_t rva : name_rvas) dll.names.push_back(rva - section_rva + section_offset);
    return dll;
}

void write_dll(const fs::path& path, const dll_plan& plan) { write_bytes(path, build_dll(plan).bytes); }

tovras::resource_leaf resource(uint16_t type, uint16_t id, const std::string& bytes, uint16_t language) {
    tovras::resource_leaf leaf;
    leaf.type.id = type;
    leaf.name.id = id;
    leaf.language = language;
    leaf.bytes.assign(bytes.begin(), bytes.end());
    return leaf;
}

}  // namespace tovras_test

// Reading PE headers with every offset checked against the file before use.
#include "pe/pe_image.h"

#include <algorithm>  // std::max, std::min
#include <cstdio>     // std::snprintf

#include "pe/byte_io.h"

namespace tovras {

namespace {

// `digits` is a minimum width, padded with zeros: 0x14c with 4 digits gives "0x014c", with 1 digit
// "0x14c".
std::string hex(uint64_t v, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(v));
    return text;
}

constexpr uint32_t coff_header_size = 20;
constexpr uint32_t pe32plus_fixed_size = 112;  // optional header up to the data directories

pe_error not_pe(std::string text) { return {pe_error_kind::not_pe, std::move(text)}; }
pe_error damaged(const std::string& what) { return {pe_error_kind::damaged, "damaged PE headers (" + what + ")"}; }

}  // namespace

// Each header tells where the next one lies, so the reads must keep this order. An image of
// another format still gets its sections, with the PE32+ fields left at zero; check_x64_pe32plus
// is what refuses it.
pe_error read_pe_headers(file_reader& reader, pe_headers& h) {
    // Directories and sections are appended below, so a reused `h` must start empty.
    h = pe_headers{};
    h.file_size = reader.size;
    uint8_t dos[64];
    if (!read_at(reader, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return not_pe("not a PE file (no MZ signature)");
    h.pe_offset = load_u32(dos + 0x3C);
    // Signature and COFF header are read as one block, so each field sits 4 bytes later than in
    // the header itself: the section count, at 2 there, is at 6 here.
    uint8_t coff[4 + coff_header_size];
    if (!read_at(reader, h.pe_offset, coff, sizeof coff) || coff[0] != 'P' || coff[1] != 'E' || coff[2] != 0 ||
        coff[3] != 0)
        return not_pe("not a PE file (no PE signature at offset " + hex(h.pe_offset, 1) + ")");
    h.machine = load_u16(coff + 4);
    const uint16_t section_count = load_u16(coff + 6);
    h.symbol_table = load_u32(coff + 12);
    h.optional_size = load_u16(coff + 20);
    h.characteristics = load_u16(coff + 22);
    h.optional_offset = h.pe_offset + 4 + coff_header_size;

    std::vector<uint8_t> optional(h.optional_size);
    // Two bytes are the least that hold the magic; the size that PE32+ needs is tested once the
    // magic is known.
    if (h.optional_size < 2 || !read_at(reader, h.optional_offset, optional.data(), optional.size()))
        return damaged("the optional header is cut short");
    h.magic = load_u16(optional.data());
    if (h.magic == pe32plus_magic) {
        if (h.optional_size < pe32plus_fixed_size) return damaged("the optional header is cut short");
        const uint8_t* o = optional.data();
        h.size_of_initialized_data = load_u32(o + optional_size_of_initialized_data);
        h.section_alignment = load_u32(o + 32);
        h.file_alignment = load_u32(o + 36);
        h.size_of_image = load_u32(o + optional_size_of_image);
        h.size_of_headers = load_u32(o + 60);
        h.checksum = load_u32(o + optional_checksum);
        h.subsystem = load_u16(o + optional_subsystem);
        const uint32_t rva_count = load_u32(o + 108);
        // Dividing the room avoids overflow from a huge count. An optional header of 240 bytes has
        // room for (240 - 112) / 8 = 16 directories.
        if (rva_count > (h.optional_size - pe32plus_fixed_size) / 8)
            return damaged("more data directories than the optional header holds");
        for (uint32_t i = 0; i < rva_count; ++i) {
            const uint8_t* d = o + optional_data_directories + 8 * i;
            h.directories.push_back({load_u32(d), load_u32(d + 4)});
        }
        // A power of two shares no bit with the number below it: 0x200 & 0x1FF is 0, but 0x300 &
        // 0x2FF is 0x200. Zero would pass that test, so it is ruled out separately.
        const bool power_of_two = h.file_alignment != 0 && (h.file_alignment & (h.file_alignment - 1)) == 0 &&
                                  h.section_alignment != 0 && (h.section_alignment & (h.section_alignment - 1)) == 0;
        if (!power_of_two || h.file_alignment > h.section_alignment)
            return damaged("file alignment " + hex(h.file_alignment, 1) + ", section alignment " +
                           hex(h.section_alignment, 1));
    }

    // The table follows the optional header's declared size, not the last field read from it.
    h.section_table_offset = h.optional_offset + h.optional_size;
    std::vector<uint8_t> table(static_cast<size_t>(section_count) * section_header_size);
    if (!read_at(reader, h.section_table_offset, table.data(), table.size()))
        return damaged("the section table is cut short");
    for (uint16_t i = 0; i < section_count; ++i) {
        const uint8_t* s = table.data() + static_cast<size_t>(i) * section_header_size;
        pe_section section;
        section.name.assign(reinterpret_cast<const char*>(s), 8);
        // For a name of NULs alone the search answers npos, and npos + 1 wraps to 0, which erases
        // the whole name.
        section.name.erase(section.name.find_last_not_of('\0') + 1);
        section.virtual_size = load_u32(s + 8);
        section.virtual_address = load_u32(s + 12);
        section.raw_size = load_u32(s + 16);
        section.raw_pointer = load_u32(s + 20);
        section.characteristics = load_u32(s + 36);
        // Added in 64 bits: 0xFFFFFE00 + 0x400 would wrap to 0x200 in 32 bits and pass. A section
        // without raw data may hold any pointer.
        if (section.raw_size != 0 && static_cast<uint64_t>(section.raw_pointer) + section.raw_size > h.file_size)
            return damaged("section " + section.name + " extends beyond the end of the file");
        h.sections.push_back(section);
    }
    return {};
}

pe_error check_x64_pe32plus(const pe_headers& h) {
    if (h.machine != machine_amd64)
        return {pe_error_kind::unsupported, "not an x86-64 image (machine " + hex(h.machine, 4) + ")"};
    if (h.magic != pe32plus_magic)
        return {pe_error_kind::unsupported,
                "not a PE32+ image (optional header magic " + hex(h.magic, 4) + ", PE32+ has 0x020b)"};
    return {};
}

std::string machine_name(uint16_t machine) {
    switch (machine) {
        case machine_i386: return "x86";
        case machine_amd64: return "x86-64";
        case 0xAA64: return "ARM64";
        case 0x01C4: return "ARM";
        case 0x0200: return "Itanium";
        default: return "another machine";
    }
}

std::string machine_number(uint16_t machine) { return hex(machine, 4); }

std::string subsystem_name(uint16_t subsystem) {
    switch (subsystem) {
        case 1: return "native";
        case subsystem_windows_gui: return "Windows GUI";
        case subsystem_windows_cui: return "Windows CUI";
        case 5: return "OS/2 CUI";
        case 7: return "POSIX CUI";
        case 8: return "native Windows 9x driver";
        case 9: return "Windows CE GUI";
        case 10: return "EFI application";
        case 11: return "EFI boot service driver";
        case 12: return "EFI runtime driver";
        case 13: return "EFI ROM";
        case 14: return "Xbox";
        case 16: return "Windows boot application";
        default: return "unknown";
    }
}

pe_data_directory data_directory(const pe_headers& h, unsigned index) {
    return index < h.directories.size() ? h.directories[index] : pe_data_directory{};
}

// The first section that covers `rva` decides alone; the headers are tried only when none does.
std::optional<uint64_t> rva_to_offset(const pe_headers& h, uint32_t rva, uint32_t size) {
    const uint64_t end = static_cast<uint64_t>(rva) + size;
    for (const pe_section& s : h.sections) {
        // The larger size counts as covered, so an address in a zero-filled tail is found here and
        // then refused, not taken for a header address.
        const uint64_t extent = std::max(s.virtual_size, s.raw_size);
        if (rva < s.virtual_address || rva - s.virtual_address >= extent) continue;
        // With address 0x1000, raw size 0x200 and raw pointer 0x400, 16 bytes at 0x1100 are at
        // offset 0x500; 16 bytes at 0x11F8 end at 0x1208, past 0x1200, and get none.
        if (s.raw_pointer == 0 || end > static_cast<uint64_t>(s.virtual_address) + s.raw_size) return std::nullopt;
        return static_cast<uint64_t>(s.raw_pointer) + (rva - s.virtual_address);
    }
    // Headers are mapped from the start of the image, so here an RVA is its own file offset.
    if (end <= h.size_of_headers && end <= h.file_size) return rva;
    return std::nullopt;
}

uint64_t raw_data_end(const pe_headers& h) {
    // read_pe_headers does not check SizeOfHeaders against the file, so it is capped here.
    uint64_t end = std::min<uint64_t>(h.size_of_headers, h.file_size);
    // The maximum is taken over all sections because the table need not list them in the order of
    // their raw data.
    for (const pe_section& s : h.sections)
        if (s.raw_size != 0) end = std::max<uint64_t>(end, static_cast<uint64_t>(s.raw_pointer) + s.raw_size);
    return end;
}

}  // namespace tovras

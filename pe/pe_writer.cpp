// The copy is: the template's headers (patched) and section data up to the
// end of its last section, zeros up to the file alignment, then the new
// resource section. When the template's resource section is its last
// section (as in a copy made before), that section is replaced in place;
// otherwise the new one is appended and the old one stays behind as bytes
// that nothing points at, renamed ".oldrsrc": tools such as objdump find
// the resources by the section name, not by the data directory. Sizes known
// only after the streamed data has been written are patched afterwards,
// then the checksum over the result.
#include "pe/pe_writer.h"

#include <algorithm>  // std::max, std::min
#include <cerrno>     // errno
#include <cstring>    // std::memcpy, std::strerror
#include <string>     // std::string, std::to_string

#include "pe/byte_io.h"
#include "pe/pe_checksum.h"

namespace tovras {

namespace {

constexpr uint32_t coff_number_of_sections = 6;  // offset from the "PE\0\0" signature
constexpr char section_name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
constexpr char old_section_name[8] = {'.', 'o', 'l', 'd', 'r', 's', 'r', 'c'};

pe_error write_failed() { return {pe_error_kind::write_failed, errno != 0 ? std::strerror(errno) : "I/O error"}; }

pe_error unsupported(std::string text) { return {pe_error_kind::unsupported, std::move(text)}; }

bool write_all(std::FILE* out, const void* data, size_t count) {
    return count == 0 || std::fwrite(data, 1, count, out) == count;
}

bool write_zeros(std::FILE* out, uint64_t count) {
    static const uint8_t zeros[4096] = {};
    while (count != 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count, sizeof zeros));
        if (!write_all(out, zeros, n)) return false;
        count -= n;
    }
    return true;
}

bool seek_to(std::FILE* out, uint64_t offset) {
    // Only offsets inside the template's part of the file are sought, and
    // open_pe_template keeps those below 2 GiB: `long` holds them on
    // every platform.
    return std::fseek(out, static_cast<long>(offset), SEEK_SET) == 0;
}

uint64_t section_extent(const pe_section& s) { return s.virtual_size != 0 ? s.virtual_size : s.raw_size; }

bool all_zero(file_reader& reader, uint64_t offset, uint64_t count) {
    uint8_t buffer[4096];
    while (count != 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count, sizeof buffer));
        if (!read_at(reader, offset, buffer, n)) return false;
        for (size_t i = 0; i < n; ++i)
            if (buffer[i] != 0) return false;
        offset += n;
        count -= n;
    }
    return true;
}

// Answers the size of the header block: every byte before the first
// section's raw data.
uint64_t header_block_size(const pe_headers& h) {
    uint64_t end = h.file_size;
    for (const pe_section& s : h.sections)
        if (s.raw_size != 0) end = std::min<uint64_t>(end, s.raw_pointer);
    return end;
}

// The only data allowed after the last section is an Authenticode
// certificate table at the end of the file (after zero padding), which is
// then dropped. Fails with kind unsupported for any other overlay.
pe_error check_overlay(pe_template& t) {
    const pe_headers& h = t.headers;
    const uint64_t end = raw_data_end(h);
    const pe_data_directory security = data_directory(h, directory_security);
    t.signed_image = security.rva != 0 && security.size != 0;
    if (t.signed_image) {
        const uint64_t cert_end = static_cast<uint64_t>(security.rva) + security.size;
        if (security.rva < end || cert_end != h.file_size || !all_zero(t.reader, end, security.rva - end))
            return unsupported("its Authenticode certificate table is not at the end of the file");
        return {};
    }
    if (h.file_size > end) {
        std::string what = h.symbol_table >= end ? "a symbol table: strip the template" : "data appended to the image";
        return unsupported("it has " + std::to_string(h.file_size - end) + " bytes after its last section (" + what +
                           ")");
    }
    return {};
}

// Chooses between replacing the template's last section (when that holds
// the resource directory and nothing else that a data directory names)
// and appending a section. Fails with kind unsupported when neither can be.
pe_error place_section(pe_template& t) {
    const pe_headers& h = t.headers;
    const pe_data_directory resources = data_directory(h, directory_resource);
    t.other_initialized_data = h.size_of_initialized_data;
    if (!h.sections.empty() && resources.rva != 0) {
        const size_t last = h.sections.size() - 1;
        const pe_section& s = h.sections[last];
        bool is_last = s.raw_size != 0 && resources.rva >= s.virtual_address &&
                       resources.rva - s.virtual_address < section_extent(s);
        for (size_t i = 0; i < last && is_last; ++i)
            is_last = h.sections[i].virtual_address < s.virtual_address &&
                      (h.sections[i].raw_size == 0 || h.sections[i].raw_pointer < s.raw_pointer);
        for (size_t d = 0; d < h.directories.size() && is_last; ++d) {
            const pe_data_directory& dir = h.directories[d];
            if (d == directory_resource || d == directory_security || dir.rva == 0) continue;
            is_last = dir.rva < s.virtual_address || dir.rva - s.virtual_address >= section_extent(s);
        }
        if (is_last) {
            t.replaces_last = true;
            t.section_index = last;
            t.section_rva = s.virtual_address;
            t.section_raw_pointer = s.raw_pointer;
            t.kept_bytes = s.raw_pointer;
            if ((s.characteristics & section_initialized_data) != 0)
                t.other_initialized_data -= std::min(t.other_initialized_data, s.raw_size);
            return {};
        }
    }

    const uint64_t table_end = h.section_table_offset + section_header_size * (h.sections.size() + 1ull);
    const uint64_t room = std::min<uint64_t>(h.size_of_headers, header_block_size(h));
    if (table_end > room)
        return unsupported("no room for another section header (the headers end at " + std::to_string(room) +
                           " bytes and the section table at " + std::to_string(table_end - section_header_size) + ")");
    if (!all_zero(t.reader, table_end - section_header_size, section_header_size))
        return unsupported("no room for another section header (the bytes after the section table are in use)");
    uint64_t rva = h.size_of_image;
    for (const pe_section& s : h.sections)
        rva = std::max(rva, align_up(static_cast<uint64_t>(s.virtual_address) + section_extent(s), h.section_alignment));
    t.section_index = h.sections.size();
    t.section_rva = static_cast<uint32_t>(align_up(rva, h.section_alignment));
    t.kept_bytes = raw_data_end(h);
    t.section_raw_pointer = static_cast<uint32_t>(align_up(t.kept_bytes, h.file_alignment));
    return {};
}

bool copy_range(file_reader& reader, uint64_t offset, uint64_t count, std::FILE* out) {
    std::vector<uint8_t> buffer(1 << 20);
    while (count != 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count, buffer.size()));
        if (!read_at(reader, offset, buffer.data(), n) || !write_all(out, buffer.data(), n)) return false;
        offset += n;
        count -= n;
    }
    return true;
}

}  // namespace

pe_error open_pe_template(const std::filesystem::path& path, pe_template& t) {
    if (pe_error error = open_file_reader(path, t.reader)) return error;  // unreadable, the reason alone
    pe_headers& h = t.headers;
    if (pe_error error = read_pe_headers(t.reader, h)) return error;
    if (pe_error error = check_x64_pe32plus(h)) return error;
    if ((h.characteristics & file_dll) != 0) return unsupported("a DLL, not an executable");
    if ((h.characteristics & file_executable_image) == 0) return unsupported("not marked as an executable image");
    if (h.directories.size() <= directory_security)
        return {pe_error_kind::damaged, "damaged PE headers (fewer than 5 data directories)"};
    if (raw_data_end(h) >= (1ull << 31)) return {pe_error_kind::too_large, "larger than 2 GiB"};
    if (pe_error error = check_overlay(t)) return error;
    if (pe_error error = place_section(t)) return error;
    return read_resources(t.reader, h, t.leaves);
}

pe_error write_with_resources(pe_template& t, const resource_section& section, std::FILE* out,
                              const streamed_writer& write_streamed, const reserved_filler& fill_reserved) {
    const pe_headers& h = t.headers;
    std::vector<uint8_t> head(header_block_size(h));
    if (!read_at(t.reader, 0, head.data(), head.size())) return {pe_error_kind::unreadable, "cannot be read"};
    const uint64_t header_end = std::min<uint64_t>(t.kept_bytes, head.size());

    errno = 0;
    if (!write_all(out, head.data(), header_end) ||
        !copy_range(t.reader, header_end, t.kept_bytes - header_end, out) ||
        !write_zeros(out, t.section_raw_pointer - t.kept_bytes) ||
        !write_all(out, section.head.data(), section.head.size()))
        return write_failed();
    uint64_t streamed_size = 0;
    if (!write_streamed(out, streamed_size))
        return {pe_error_kind::stream_stopped, "the streamed resource data could not be written"};

    // Zeros after the streamed data, at least one, up to a multiple of 8:
    // objdump stops listing a resource tree at data that ends where the
    // section ends.
    const uint64_t virtual_size = align_up(section.head.size() + streamed_size + 1, 8);
    const uint64_t raw_size = align_up(virtual_size, h.file_alignment);
    const uint64_t image_end = align_up(t.section_rva + virtual_size, h.section_alignment);
    if (streamed_size > 0xFFFFFFFFu || t.section_raw_pointer + raw_size > 0xFFFFFFFFu || image_end > 0xFFFFFFFFu)
        return {pe_error_kind::too_large,
                "the streamed resource data (" + std::to_string(streamed_size) + " bytes) is too large for a PE image"};
    errno = 0;
    if (!write_zeros(out, raw_size - section.head.size() - streamed_size)) return write_failed();

    // The header block with the new section and sizes.
    uint8_t* optional = &head[h.optional_offset];
    store_u16(&head[h.pe_offset + coff_number_of_sections],
              static_cast<uint16_t>(h.sections.size() + (t.replaces_last ? 0 : 1)));
    store_u32(optional + optional_size_of_initialized_data,
              static_cast<uint32_t>(std::min<uint64_t>(0xFFFFFFFFu, t.other_initialized_data + raw_size)));
    store_u32(optional + optional_size_of_image, static_cast<uint32_t>(image_end));
    store_u32(optional + optional_checksum, 0);
    uint8_t* directories = optional + optional_data_directories;
    store_u32(directories + 8 * directory_resource, t.section_rva);
    store_u32(directories + 8 * directory_resource + 4, static_cast<uint32_t>(virtual_size));
    if (t.signed_image) store_u64(directories + 8 * directory_security, 0);
    for (size_t i = 0; i < h.sections.size(); ++i)
        if (i != t.section_index && h.sections[i].name == ".rsrc")
            std::memcpy(&head[h.section_table_offset + section_header_size * i], old_section_name, 8);
    uint8_t* header = &head[h.section_table_offset + section_header_size * t.section_index];
    std::memset(header, 0, section_header_size);
    std::memcpy(header, section_name, sizeof section_name);
    store_u32(header + 8, static_cast<uint32_t>(virtual_size));
    store_u32(header + 12, t.section_rva);
    store_u32(header + 16, static_cast<uint32_t>(raw_size));
    store_u32(header + 20, t.section_raw_pointer);
    store_u32(header + 36, section_initialized_data | section_mem_read);
    uint8_t streamed_size_field[4];
    store_u32(streamed_size_field, static_cast<uint32_t>(streamed_size));

    errno = 0;
    if (std::fflush(out) != 0 || !seek_to(out, 0) || !write_all(out, head.data(), header_end)) return write_failed();
    if (section.streamed_size_field != 0 &&
        (!seek_to(out, t.section_raw_pointer + static_cast<uint64_t>(section.streamed_size_field)) ||
         !write_all(out, streamed_size_field, 4)))
        return write_failed();
    if (section.reserved_size != 0) {
        const std::vector<uint8_t> reserved = fill_reserved ? fill_reserved() : std::vector<uint8_t>{};
        if (reserved.size() != section.reserved_size)
            return {pe_error_kind::stream_stopped, "the reserved resource data does not fit its place"};
        if (!seek_to(out, t.section_raw_pointer + static_cast<uint64_t>(section.reserved_offset)) ||
            !write_all(out, reserved.data(), reserved.size()))
            return write_failed();
    }

    // The checksum over the finished file, read back from the start.
    pe_checksum checksum;
    checksum.field_offset = h.optional_offset + optional_checksum;
    std::vector<uint8_t> buffer(1 << 20);
    if (std::fflush(out) != 0 || !seek_to(out, 0)) return write_failed();
    for (;;) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), out);
        add_checksum_bytes(checksum, buffer.data(), n);
        if (n < buffer.size()) break;
    }
    if (std::ferror(out) != 0) return write_failed();
    uint8_t checksum_field[4];
    store_u32(checksum_field, finish_checksum(checksum));
    if (!seek_to(out, checksum.field_offset) || !write_all(out, checksum_field, 4) || std::fflush(out) != 0)
        return write_failed();
    return {};
}

}  // namespace tovras

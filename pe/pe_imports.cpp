// Every descriptor and name is located through the section table and read
// only when it lies wholly in the file: a table that runs off its section
// or a name without its NUL is reported, never read past.
#include "pe/pe_imports.h"

#include <algorithm>  // std::find, std::max, std::min
#include <cstdint>    // uint8_t, uint32_t, uint64_t

#include "pe/byte_io.h"

namespace tovras {

namespace {

// A DLL name longer than this is no file name Windows loads.
constexpr uint32_t max_name_length = 256;

struct table_layout {
    const char* what;            // "import directory", "delay-import directory"
    uint32_t descriptor_size;
    uint32_t name_field;         // the offset of the name's RVA in a descriptor
    uint32_t end_field;          // with the name's, zero in the closing descriptor
};

// The import descriptor: characteristics, time stamp, forwarder chain, name, first thunk.
constexpr table_layout import_table = {"import directory", 20, 12, 16};
// The delay-load descriptor: attributes, name, module handle, IAT, INT, bound IAT, unload IAT,
// time stamp. In a PE32+ image its fields are RVAs whatever the attributes say: a 64-bit
// address does not fit them.
constexpr table_layout delay_table = {"delay-import directory", 32, 4, 12};

pe_error damaged(const table_layout& table, const std::string& what) {
    return {pe_error_kind::damaged, std::string("damaged ") + table.what + " (" + what + ")"};
}

// Answers how many bytes from `rva` on the file holds contiguously (0 when
// none), and their offset in `offset`.
uint64_t file_backed_run(const pe_headers& h, uint32_t rva, uint64_t& offset) {
    for (const pe_section& s : h.sections) {
        const uint64_t extent = std::max(s.virtual_size, s.raw_size);
        if (rva < s.virtual_address || rva - s.virtual_address >= extent) continue;
        if (s.raw_pointer == 0 || rva - s.virtual_address >= s.raw_size) return 0;
        offset = static_cast<uint64_t>(s.raw_pointer) + (rva - s.virtual_address);
        return s.raw_size - (rva - s.virtual_address);
    }
    const uint64_t headers_end = std::min<uint64_t>(h.size_of_headers, h.file_size);
    offset = rva;
    return rva < headers_end ? headers_end - rva : 0;
}

// Reads the NUL-ended name at `rva` into `name`. Fails with kind damaged.
pe_error read_name(file_reader& reader, const pe_headers& h, const table_layout& table, uint32_t index,
                   uint32_t rva, std::string& name) {
    const std::string which = "the name of descriptor " + std::to_string(index);
    uint64_t offset = 0;
    const uint64_t run = std::min<uint64_t>(file_backed_run(h, rva, offset), max_name_length + 1);
    char text[max_name_length + 1];
    if (run == 0 || !read_at(reader, offset, text, run)) return damaged(table, which + " lies outside the file");
    const char* end = std::find(text, text + run, '\0');
    if (end == text + run && run > max_name_length)
        return damaged(table, which + " is longer than " + std::to_string(max_name_length) + " bytes");
    if (end == text + run) return damaged(table, which + " runs past the end of its section");
    if (end == text) return damaged(table, which + " is empty");
    name.assign(text, static_cast<size_t>(end - text));
    return {};
}

// Appends the names of `table`'s descriptors at `directory` to `imports`.
pe_error read_table(file_reader& reader, const pe_headers& h, const table_layout& table,
                    const pe_data_directory& directory, bool delayed, std::vector<pe_import>& imports) {
    if (directory.rva == 0 || directory.size == 0) return {};
    for (uint32_t index = 0;; ++index) {
        const uint64_t rva = directory.rva + static_cast<uint64_t>(index) * table.descriptor_size;
        const auto at = rva <= UINT32_MAX ? rva_to_offset(h, static_cast<uint32_t>(rva), table.descriptor_size)
                                          : std::nullopt;
        uint8_t descriptor[32];
        if (!at || !read_at(reader, *at, descriptor, table.descriptor_size))
            return damaged(table, "descriptor " + std::to_string(index) + " lies outside the file");
        const uint32_t name_rva = load_u32(descriptor + table.name_field);
        if (name_rva == 0 && load_u32(descriptor + table.end_field) == 0) return {};
        if (name_rva == 0) return damaged(table, "descriptor " + std::to_string(index) + " has no name");
        pe_import entry;
        entry.delayed = delayed;
        if (pe_error error = read_name(reader, h, table, index, name_rva, entry.dll)) return error;
        imports.push_back(std::move(entry));
    }
}

}  // namespace

pe_error read_imported_dlls(file_reader& reader, const pe_headers& h, std::vector<pe_import>& imports) {
    imports.clear();
    if (pe_error error = read_table(reader, h, import_table, data_directory(h, directory_import), false, imports))
        return error;
    return read_table(reader, h, delay_table, data_directory(h, directory_delay_import), true, imports);
}

}  // namespace tovras

// Reads only the headers, the export directory and its name pointer table:
// the main library may be large.
#include "packer/main_library.h"

#include <cstring>  // std::memcmp

#include "packer/byte_io.h"
#include "packer/file_reader.h"
#include "packer/pe_image.h"

namespace tovras {

namespace {

constexpr char entry_name[] = "run_code";  // with its NUL: the name must end there

// Answers false both when the name is absent and when the table cannot be read; only `damaged`
// tells the two apart, so the caller must test it first.
bool exports_name(file_reader& reader, const pe_headers& h, uint32_t names_rva, uint32_t count, bool& damaged) {
    const auto table = rva_to_offset(h, names_rva, 4 * count);
    // With a count of 0 an unmapped table is no damage: the loop does not run, so `table` is not
    // dereferenced.
    if (count != 0 && !table) {
        damaged = true;
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t pointer[4];
        if (!read_at(reader, *table + 4ull * i, pointer, 4)) {
            damaged = true;
            return false;
        }
        // Asks for 9 bytes, the 8 letters and the NUL, so "run_code2" fails on its last byte. A
        // name that cannot be mapped or read is passed over, and the search goes on.
        const auto name = rva_to_offset(h, load_u32(pointer), sizeof entry_name);
        char text[sizeof entry_name];
        if (name && read_at(reader, *name, text, sizeof text) && std::memcmp(text, entry_name, sizeof text) == 0)
            return true;
    }
    return false;
}

}  // namespace

std::string check_main_library(const std::filesystem::path& path) {
    file_reader reader;
    if (std::string error = open_file_reader(path, reader); !error.empty()) return "cannot be read (" + error + ")";
    pe_headers h;
    if (std::string error = read_pe_headers(reader, h); !error.empty()) return error;
    if (std::string error = check_x64_pe32plus(h); !error.empty()) return error;
    if ((h.characteristics & file_dll) == 0) return "not a DLL (an executable image)";

    const pe_data_directory exports = data_directory(h, directory_export);
    if (exports.rva == 0 || exports.size == 0) return "exports no function named run_code (it has no export table)";
    // 40 bytes is the fixed size of a PE export directory, whatever size the data directory
    // states.
    const auto directory = rva_to_offset(h, exports.rva, 40);
    uint8_t d[40];
    if (!directory || !read_at(reader, *directory, d, sizeof d))
        return "damaged PE file (the export directory lies outside the file)";
    bool damaged = false;
    // In the export directory, offset 32 holds the RVA of the name pointer table and offset 24 the
    // number of names. With 3 names, the pointers are read at 0, 4 and 8 bytes into the table.
    const bool found = exports_name(reader, h, load_u32(d + 32), load_u32(d + 24), damaged);
    if (damaged) return "damaged PE file (the export name table lies outside the file)";
    if (!found) return "exports no function named run_code";
    return "";
}

}  // namespace tovras

// Looks only at the headers, the export directory and its name pointer
// table, in the bytes that the rest of the pack works from too.
#include "packer/inputs/main_library.h"

#include <cstring>  // std::memcmp
#include <string>   // std::string

#include "archive/unicode.h"
#include "packer/os/utf8_path.h"
#include "pe/byte_io.h"
#include "pe/file_reader.h"
#include "pe/pe_image.h"

namespace tovras {

namespace {

constexpr char entry_name[] = "run_code";  // with its NUL: the name must end there

// Answers whether the export name table of `count` names at `names_rva`
// holds run_code; `damaged` tells that the table lies outside the file.
bool exports_name(file_reader& reader, const pe_headers& h, uint32_t names_rva, uint32_t count, bool& damaged) {
    const auto table = rva_to_offset(h, names_rva, 4 * count);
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
        const auto name = rva_to_offset(h, load_u32(pointer), sizeof entry_name);
        char text[sizeof entry_name];
        if (name && read_at(reader, *name, text, sizeof text) && std::memcmp(text, entry_name, sizeof text) == 0)
            return true;
    }
    return false;
}

// Answers whether the file name of `path` ends in `extension` (".exe"),
// letter case ignored as Windows ignores it.
bool named_with(const std::filesystem::path& path, const std::string& extension) {
    const std::string name = path_to_utf8(path.filename());
    return name.size() >= extension.size() && ascii_lower_case(name.substr(name.size() - extension.size())) == extension;
}

// The checks of a library: x86-64 PE32+, and run_code among its exports.
pack_error check_library(file_reader& reader, const pe_headers& h) {
    if (pe_error error = check_x64_pe32plus(h)) return input_error(error.text);
    const pe_data_directory exports = data_directory(h, directory_export);
    if (exports.rva == 0 || exports.size == 0)
        return input_error(std::string("exports no function named run_code (it has no export table); the main "
                                       "library defines ") + run_code_signature);
    const auto directory = rva_to_offset(h, exports.rva, 40);
    uint8_t d[40];
    if (!directory || !read_at(reader, *directory, d, sizeof d))
        return input_error("damaged PE file (the export directory lies outside the file)");
    bool damaged = false;
    const bool found = exports_name(reader, h, load_u32(d + 32), load_u32(d + 24), damaged);
    if (damaged) return input_error("damaged PE file (the export name table lies outside the file)");
    if (!found) return input_error(std::string("exports no function named run_code; the main library defines ") +
                                   run_code_signature);
    return {};
}

// The checks of a program: an executable image for x86-64, PE32+, of a
// subsystem that the launcher can start it in.
pack_error check_program(const pe_headers& h) {
    const std::string only = ": the launcher starts only x86-64 programs; build it for x86-64";
    if (h.machine == machine_i386) return input_error("a 32-bit program (machine " + machine_number(h.machine) + ", x86)" + only);
    if (h.machine != machine_amd64)
        return input_error("a program for " + machine_name(h.machine) + " (machine " + machine_number(h.machine) + ")" + only);
    if (pe_error error = check_x64_pe32plus(h)) return input_error(error.text);
    if ((h.characteristics & file_executable_image) == 0)
        return input_error("not marked as an executable image, which Windows would not start");
    if (h.subsystem != subsystem_windows_gui && h.subsystem != subsystem_windows_cui)
        return input_error("a program of the " + subsystem_name(h.subsystem) + " subsystem (" +
                           std::to_string(h.subsystem) + "): the launcher starts only Windows GUI (" +
                           std::to_string(subsystem_windows_gui) + ") and Windows CUI (" +
                           std::to_string(subsystem_windows_cui) + ") programs");
    return {};
}

}  // namespace

pack_error check_main_entry(const std::filesystem::path& path, std::vector<uint8_t>& image, main_entry& entry) {
    if (pe_error error = read_whole_file(path, image)) return unreadable_error(error.text);
    file_reader reader;
    open_memory_reader(image, reader);
    pe_headers h;
    if (pe_error error = read_pe_headers(reader, h)) return input_error(error.text);
    entry.kind = (h.characteristics & file_dll) != 0 ? main_kind::library : main_kind::program;
    entry.subsystem = h.subsystem;
    if (entry.kind == main_kind::library) {
        if (named_with(path, ".exe"))
            return input_error("a DLL named as an executable (.exe): a main library is loaded, not started; name it "
                               ".dll, or give --main the program itself");
        return check_library(reader, h);
    }
    if (named_with(path, ".dll"))
        return input_error("an executable named as a DLL (.dll): a program is started, not loaded; name it .exe, or "
                           "give --main a DLL that exports run_code");
    return check_program(h);
}

}  // namespace tovras

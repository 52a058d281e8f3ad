// The headers of a PE image: the COFF header, the PE32+ optional header with
// its data directories, and the section table; plus the mapping from image
// addresses (RVAs) to file offsets.
#pragma once

#include <cstdint>   // uint16_t, uint32_t, uint64_t
#include <optional>  // std::optional
#include <string>    // std::string
#include <vector>    // std::vector

#include "pe/file_reader.h"
#include "pe/pe_error.h"

namespace tovras {

inline constexpr uint16_t machine_amd64 = 0x8664;
inline constexpr uint16_t machine_i386 = 0x014C;
inline constexpr uint16_t pe32plus_magic = 0x20B;
inline constexpr uint16_t file_executable_image = 0x0002;  // COFF characteristics
inline constexpr uint16_t file_dll = 0x2000;

// The optional header's Subsystem values of the two kinds of Windows program.
inline constexpr uint16_t subsystem_windows_gui = 2;
inline constexpr uint16_t subsystem_windows_cui = 3;

inline constexpr unsigned directory_export = 0;
inline constexpr unsigned directory_resource = 2;
inline constexpr unsigned directory_security = 4;  // its "RVA" is a file offset

// Offsets of the PE32+ optional header fields that a copy rewrites.
inline constexpr uint32_t optional_size_of_initialized_data = 8;
inline constexpr uint32_t optional_size_of_image = 56;
inline constexpr uint32_t optional_checksum = 64;
inline constexpr uint32_t optional_subsystem = 68;
inline constexpr uint32_t optional_data_directories = 112;

inline constexpr uint32_t section_header_size = 40;
inline constexpr uint32_t section_initialized_data = 0x00000040;
inline constexpr uint32_t section_mem_read = 0x40000000;

struct pe_section {
    std::string name;             // up to 8 bytes, trailing NULs dropped
    uint32_t virtual_size = 0;
    uint32_t virtual_address = 0;
    uint32_t raw_size = 0;        // SizeOfRawData
    uint32_t raw_pointer = 0;     // PointerToRawData; 0 for uninitialised data
    uint32_t characteristics = 0;
};

struct pe_data_directory {
    uint32_t rva = 0;
    uint32_t size = 0;
};

struct pe_headers {
    uint64_t file_size = 0;
    uint32_t pe_offset = 0;       // of the "PE\0\0" signature
    uint16_t machine = 0;
    uint16_t characteristics = 0;
    uint32_t symbol_table = 0;    // PointerToSymbolTable
    uint32_t optional_offset = 0;
    uint16_t optional_size = 0;
    uint16_t magic = 0;
    // The fields below are read only for PE32+ (magic 0x20B).
    uint32_t size_of_initialized_data = 0;
    uint32_t section_alignment = 0;
    uint32_t file_alignment = 0;
    uint32_t size_of_image = 0;
    uint32_t size_of_headers = 0;
    uint32_t checksum = 0;
    uint16_t subsystem = 0;       // subsystem_windows_gui, subsystem_windows_cui, ...
    std::vector<pe_data_directory> directories;  // NumberOfRvaAndSizes of them
    uint32_t section_table_offset = 0;
    std::vector<pe_section> sections;
};

// Reads and bounds-checks the headers and the section table. Fails with
// kind not_pe ("not a PE file (no MZ signature)") or damaged ("damaged PE
// headers (...)").
pe_error read_pe_headers(file_reader& reader, pe_headers& headers);

// Fails with kind unsupported, saying which, unless the image is x86-64 and
// PE32+.
pe_error check_x64_pe32plus(const pe_headers& headers);

// Answers the name of the COFF machine type `machine` ("x86", "ARM64",
// ...; "another machine" for one without a name here).
std::string machine_name(uint16_t machine);

// Answers `machine` as messages show it: "0x8664".
std::string machine_number(uint16_t machine);

// Answers the name of the optional header's Subsystem `subsystem`
// ("Windows GUI", "Windows CUI", "native", ...; "unknown" for a value
// without one).
std::string subsystem_name(uint16_t subsystem);

// Answers the data directory `index`, or an empty one when the image has fewer.
pe_data_directory data_directory(const pe_headers& headers, unsigned index);

// Answers the file offset of the `size` bytes at `rva` when all of them lie
// in the headers or in the file-backed part of one section; none otherwise.
std::optional<uint64_t> rva_to_offset(const pe_headers& headers, uint32_t rva, uint32_t size);

// Answers the end of the last section's raw data (at least SizeOfHeaders):
// where anything appended to the image, an overlay, begins.
uint64_t raw_data_end(const pe_headers& headers);

}  // namespace tovras

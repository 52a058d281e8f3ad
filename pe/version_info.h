// Version information (RT_VERSION 16): a VS_VERSIONINFO block holding the
// fixed part (VS_FIXEDFILEINFO), a StringFileInfo with one string table per
// language and code page, and a VarFileInfo whose Translation lists them.
// Each block is length, value length, type, a UTF-16 key, its value and its
// children, every block aligned to 4 bytes from the start of the resource.
#pragma once

#include <cstdint>  // uint8_t, uint16_t, uint32_t, uint64_t
#include <string>   // std::u16string
#include <utility>  // std::pair
#include <vector>   // std::vector

#include "pe/pe_error.h"

namespace tovras {

inline constexpr uint16_t rt_version = 16;
inline constexpr uint16_t version_info_id = 1;  // VS_VERSION_INFO

// The fixed part's file types (dwFileType).
inline constexpr uint32_t version_file_application = 1;  // VFT_APP
inline constexpr uint32_t version_file_dll = 2;          // VFT_DLL

// One string table: its language and code page (the key "040904B0" is
// language 0x0409, code page 0x04B0) and its strings in their order.
struct version_string_table {
    uint16_t language = 0x0409;
    uint16_t codepage = 0x04B0;
    std::vector<std::pair<std::u16string, std::u16string>> strings;
};

// A version a.b.c.d in the fixed part's form: a in the top 16 bits.
using four_part_version = uint64_t;

struct version_info {
    four_part_version file_version = 0;
    four_part_version product_version = 0;
    uint32_t flags_mask = 0x3F;    // VS_FFI_FILEFLAGSMASK
    uint32_t flags = 0;
    uint32_t os = 0x00040004;      // VOS_NT_WINDOWS32
    uint32_t file_type = version_file_application;
    uint32_t file_subtype = 0;
    uint64_t file_date = 0;
    std::vector<version_string_table> tables;
};

// Reads the version information in `bytes`: the fixed part (zero when the
// block has none) and every string table; the Translation list is not
// kept, since encode_version_info derives it from the tables. Fails with
// kind damaged ("damaged version information (at byte N: ...)") when a
// block does not fit its parent or the resource, a key is not closed, the
// fixed part has the wrong size or signature, or a table's key is not
// eight hexadecimal digits.
pe_error parse_version_info(const std::vector<uint8_t>& bytes, version_info& info);

// Sets `key` to `value` in every string table of `info`, adding the table
// 040904B0 when it has none; a key that a table lacks is appended to it.
void set_version_string(version_info& info, const std::u16string& key, const std::u16string& value);

// Answers the value of `key` in the first table that has it, or none.
const std::u16string* find_version_string(const version_info& info, const std::u16string& key);

// Encodes `info` as a VS_VERSIONINFO resource with a Translation entry per
// string table. Fails with kind too_large when it exceeds the 65535 bytes
// that its length field holds.
pe_error encode_version_info(const version_info& info, std::vector<uint8_t>& bytes);

}  // namespace tovras

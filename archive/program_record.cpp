#include "archive/program_record.h"

#include <algorithm>  // std::copy
#include <string>     // std::string, std::to_string

#include "archive/unicode.h"

namespace tovras {

namespace {

archive_error record_fault(uint64_t offset, const std::string& what) {
    return {archive_error_kind::damaged,
            "fault at offset " + std::to_string(offset) + " of the program record: " + what};
}

}  // namespace

program_record program_record_of(const std::vector<archive_entry>& entries) {
    program_record record;
    if (entries.empty()) return record;
    std::u16string units;
    utf8_to_utf16(entries.front().name, units);
    record.name_units = static_cast<uint16_t>(units.size());
    return record;
}

std::vector<uint8_t> program_record_bytes(const program_record& record) {
    std::vector<uint8_t> bytes(program_record_size, 0);
    std::copy(program_record_tag, program_record_tag + program_record_tag_size, bytes.begin());
    archive_store_le(&bytes[program_record_version_offset], program_record_version, 2);
    archive_store_le(&bytes[program_record_name_units_offset], record.name_units, 2);
    return bytes;
}

archive_error read_program_record(const uint8_t* bytes, size_t size, program_record& record) {
    // Refused by its size alone: the caller need not have read it.
    if (size != program_record_size)
        return record_fault(std::min<size_t>(size, program_record_size),
                            "it is " + std::to_string(size) + " bytes, not " + std::to_string(program_record_size));
    for (uint32_t i = 0; i < program_record_tag_size; ++i)
        if (bytes[i] != static_cast<uint8_t>(program_record_tag[i]))
            return record_fault(i, "it does not start with the tag " + std::string(program_record_tag));
    const uint64_t version = archive_load_le(bytes + program_record_version_offset, 2);
    if (version != program_record_version)
        return record_fault(program_record_version_offset, "its format version is " + std::to_string(version) +
                                                               ", not " + std::to_string(program_record_version));
    const uint64_t units = archive_load_le(bytes + program_record_name_units_offset, 2);
    if (units == 0) return record_fault(program_record_name_units_offset, "it gives the program's name as 0 units");
    if (units > archive_name_max_units)
        return record_fault(program_record_name_units_offset,
                            "it gives the program's name as " + std::to_string(units) + " units, more than the " +
                                std::to_string(archive_name_max_units) + " of the longest entry name");
    record.name_units = static_cast<uint16_t>(units);
    return {};
}

archive_error check_against_program_record(uint64_t first_units, const program_record& record) {
    if (record.name_units == first_units) return {};
    return record_fault(program_record_name_units_offset, "it gives the program's name as " +
                                                              std::to_string(record.name_units) +
                                                              " units, and the archive's first entry's is " +
                                                              std::to_string(first_units));
}

}  // namespace tovras

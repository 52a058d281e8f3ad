#include "archive/cache_record.h"

#include <algorithm>  // std::copy, std::max
#include <string>     // std::string, std::to_string

#include "archive/unicode.h"

namespace tovras {

namespace {

archive_error record_fault(uint64_t offset, const std::string& what) {
    return {archive_error_kind::damaged,
            "fault at offset " + std::to_string(offset) + " of the cache record: " + what};
}

}  // namespace

// With no entries both lengths stay 0, which is also what the later comparison expects of an empty
// archive.
cache_record cache_record_of(const std::vector<archive_entry>& entries, const std::u16string& name) {
    cache_record record;
    record.name = name;
    for (size_t i = 0; i < entries.size(); ++i) {
        std::u16string units;
        utf8_to_utf16(entries[i].name, units);
        // Counted in UTF-16 units, not UTF-8 bytes: "é" is two bytes but one unit, and a character
        // above U+FFFF is two units.
        const auto count = static_cast<uint16_t>(units.size());
        record.longest_units = std::max(record.longest_units, count);
        if (i == 0) record.main_units = count;
    }
    return record;
}

std::vector<uint8_t> cache_record_bytes(const cache_record& record) {
    std::vector<uint8_t> bytes(cache_record_name_offset + 2 * record.name.size(), 0);
    std::copy(cache_record_tag, cache_record_tag + cache_record_tag_size, bytes.begin());
    archive_store_le(&bytes[cache_record_version_offset], cache_record_version, 2);
    archive_store_le(&bytes[cache_record_longest_offset], record.longest_units, 2);
    archive_store_le(&bytes[cache_record_main_offset], record.main_units, 2);
    archive_store_le(&bytes[cache_record_name_units_offset], record.name.size(), 2);
    for (size_t i = 0; i < record.name.size(); ++i)
        archive_store_le(&bytes[cache_record_name_offset + 2 * i], record.name[i], 2);
    return bytes;
}

// A fault in size, tag or version leaves `record` untouched; a refused name is found after the
// fields are filled in, so use `record` only on success.
archive_error read_cache_record(const uint8_t* bytes, size_t size, cache_record& record) {
    if (size < cache_record_name_offset)
        return record_fault(size, "it is " + std::to_string(size) + " bytes, less than the " +
                                      std::to_string(cache_record_name_offset) + " of its fields");
    // Refused by its size alone: the caller need not have read it.
    if (size > cache_record_size_max)
        return record_fault(cache_record_size_max, "it is " + std::to_string(size) + " bytes, more than the " +
                                                       std::to_string(cache_record_size_max) + " a record can be");
    for (uint32_t i = 0; i < cache_record_tag_size; ++i)
        if (bytes[i] != static_cast<uint8_t>(cache_record_tag[i]))
            return record_fault(i, "it does not start with the tag " + std::string(cache_record_tag));
    const uint64_t version = archive_load_le(bytes + cache_record_version_offset, 2);
    if (version != cache_record_version)
        return record_fault(cache_record_version_offset, "its format version is " + std::to_string(version) +
                                                             ", not " + std::to_string(cache_record_version));
    const auto units = static_cast<size_t>(archive_load_le(bytes + cache_record_name_units_offset, 2));
    const size_t expected = cache_record_size(units);
    // The smaller of the two sizes is where the bytes go wrong: the end of a record cut short, or
    // the first surplus byte of one too long.
    if (size != expected)
        return record_fault(std::min(size, expected), "it is " + std::to_string(size) + " bytes, not " +
                                                          std::to_string(expected) + " (a name of " +
                                                          std::to_string(units) + " units)");
    record.longest_units = static_cast<uint16_t>(archive_load_le(bytes + cache_record_longest_offset, 2));
    record.main_units = static_cast<uint16_t>(archive_load_le(bytes + cache_record_main_offset, 2));
    record.name.clear();
    for (size_t i = 0; i < units; ++i)
        record.name.push_back(static_cast<char16_t>(archive_load_le(bytes + cache_record_name_offset + 2 * i, 2)));
    // A record of the fixed fields alone agrees with a length of 0 and passes the size check, so
    // an empty name has to be refused here.
    if (units == 0) return record_fault(cache_record_name_units_offset, "its name is empty");
    if (units > cache_name_max_units)
        return record_fault(cache_record_name_units_offset, "its name is " + std::to_string(units) +
                                                                " units, more than " +
                                                                std::to_string(cache_name_max_units));
    if (!cache_name_plain(record.name.data(), static_cast<uint32_t>(units)))
        return record_fault(cache_record_name_offset,
                            "its name " + quote(utf16_to_utf8(record.name)) + " is not a plain Windows file name");
    return {};
}

// The lengths come in as 64-bit values and are compared unnarrowed, so one above 65535 cannot wrap
// round to match a field.
archive_error check_against_cache_record(uint64_t longest_units, uint64_t main_units, const cache_record& record) {
    if (record.longest_units != longest_units)
        return record_fault(cache_record_longest_offset, "it gives the longest entry name as " +
                                                             std::to_string(record.longest_units) +
                                                             " units, and the archive's is " +
                                                             std::to_string(longest_units));
    if (record.main_units != main_units)
        return record_fault(cache_record_main_offset, "it gives the main library's name as " +
                                                          std::to_string(record.main_units) +
                                                          " units, and the archive's first entry's is " +
                                                          std::to_string(main_units));
    return {};
}

}  // namespace tovras

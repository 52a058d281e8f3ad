// The program record of an archive (payload/archive_format.h): the mark that
// its first entry is a program, started in a process of its own, and not a
// library; laid out by the packer beside the seal and read back by --list,
// --verify and --extract. An archive without one is a library archive.
#pragma once

#include <cstddef>  // size_t
#include <cstdint>  // uint8_t, uint16_t, uint64_t
#include <vector>   // std::vector

#include "archive/archive_error.h"
#include "archive/archive_names.h"
#include "payload/archive_format.h"

namespace tovras {

struct program_record {
    uint16_t name_units = 0;  // the program's (the first entry's) name, in UTF-16 units
};

// Answers the record of `entries` (the program first, names well-formed
// UTF-8 as check_archive_names has seen them).
program_record program_record_of(const std::vector<archive_entry>& entries);

// Answers the record's bytes.
std::vector<uint8_t> program_record_bytes(const program_record& record);

// Reads the `size` record bytes at `bytes` (none need be there when `size`
// is not program_record_size). Fails with kind damaged and "fault at offset
// N of the program record: WHAT" when they are not the packer's layout (its
// size, tag, version) or the length is 0 or longer than a name can be.
archive_error read_program_record(const uint8_t* bytes, size_t size, program_record& record);

// Compares the record's length with that of the archive's first entry's
// name as read, `first_units` (0 when there was none). Fails with kind
// damaged and "fault at offset N of the program record: ..." when they differ.
archive_error check_against_program_record(uint64_t first_units, const program_record& record);

}  // namespace tovras

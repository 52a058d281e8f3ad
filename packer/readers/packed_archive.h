// The archive of a packed executable, for --list, --verify and --extract:
// found among the image's resources and read by the archive library's one
// reader.
#pragma once

#include <cstdint>     // uint16_t, uint64_t
#include <filesystem>  // std::filesystem::path
#include <string>      // std::string
#include <vector>      // std::vector

#include "archive/archive_list.h"
#include "archive/archive_reader.h"
#include "archive/archive_seal.h"
#include "archive/cache_record.h"
#include "archive/program_record.h"
#include "packer/pack_error.h"
#include "pe/file_reader.h"

namespace tovras {

// The archive resource of an executable opened for reading, and its seal.
struct packed_archive {
    file_reader reader;
    uint16_t subsystem = 0;  // the image's, which tells the template it was made from
    uint64_t start = 0;      // the resource's file offset
    uint64_t size = 0;
    bool sealed = false;          // the image has a seal resource
    uint64_t seal_size = 0;       // its size
    std::vector<uint8_t> seal;    // its bytes, when it is no larger than a seal
    bool has_cache_record = false;        // the image has a cache record resource
    uint64_t cache_record_size = 0;       // its size
    std::vector<uint8_t> cache_record;    // its bytes, when it is no larger than a record can be
    bool has_program_record = false;      // the image has a program record: its first entry is a program
    uint64_t program_record_size = 0;     // its size
    std::vector<uint8_t> program_record;  // its bytes, when it is of a record's size
};

// Opens `exe` and finds its archive resource, its seal, its cache record
// and its program record. Fails with kind
// unreadable (the reason alone) when it cannot be read, otherwise with kind
// input and why the file holds no archive (without the path): it is no
// x86-64 PE32+ image, or has no archive resource.
pack_error open_packed_archive(const std::filesystem::path& exe, packed_archive& archive);

// Answers the reader of the resource's bytes, valid while `archive` lives.
resource_reader archive_bytes(packed_archive& archive);

// Reads the archive whole through `visitor` and, when it is sealed, checks
// first the seal's form (and in the cache mode the cache record's) and at
// the end what the archive decoded to against it (and the record's name
// lengths against the entries'); a program record's form is checked
// first, and its length against the first entry's name at the end, sealed
// or not. `seal` and `record` (optional) receive the seal and the cache
// record. Fails as read_archive does, with kind damaged also for a
// malformed seal ("fault at offset N of the seal: ...") or record ("fault
// at offset N of the cache record: ...", "... of the program record: ..."),
// a cache record missing from a cache-mode seal or present beside another
// ("fault: ...") and for other bytes than were packed ("fault: the archive
// decodes to other bytes than were packed (...)").
archive_error read_packed_archive(packed_archive& archive, const archive_visitor& visitor,
                                  archive_seal* seal = nullptr, cache_record* record = nullptr);

// What --list tells of a packed executable beside its entries.
struct archive_listing {
    archive_totals totals;
    uint16_t subsystem = 0;  // the image's: which template it was made from
    bool sealed = false;     // it has a seal, which `seal` is
    archive_seal seal;
    cache_record record;     // when the seal's mode is the cache
    bool program = false;    // its first entry is a program (it has a program record), not a library
};

// Finds the archive resource in `exe` and lists its entries through
// `on_entry` in archive order, and what `listing` holds. Fails with kind
// unreadable when the file cannot be read, otherwise with kind input and
// why the file holds no readable archive (without the path): as
// open_packed_archive, or the archive's first fault.
pack_error list_packed_archive(const std::filesystem::path& exe, const entry_visitor& on_entry,
                               archive_listing& listing);

// Reads the archive of `exe` whole, checking every entry's name as
// --extract would, and its seal. Sets `fault` to the first fault ("fault at
// offset N of the archive: ...", of the seal, or "fault: the archive
// decodes to other bytes ...") or to "" when it is whole, and `sealed` to
// whether the content itself was checked. Fails as open_packed_archive
// when the file cannot be read or holds no archive.
pack_error verify_packed_archive(const std::filesystem::path& exe, std::string& fault, bool& sealed);

// Answers which template an image of `subsystem` was made from, as --list
// writes it: "windowed (subsystem 2, Windows GUI)", "console (subsystem 3,
// Windows CUI)", or for any other value "neither windowed nor console
// (subsystem N)".
std::string template_of_subsystem(uint16_t subsystem);

}  // namespace tovras

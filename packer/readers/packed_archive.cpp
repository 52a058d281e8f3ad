// Of several languages of the archive resource, of the seal or of a
// record, the reader takes the language-neutral one, the one that the
// packer writes.
#include "packer/readers/packed_archive.h"

#include <algorithm>  // std::max
#include <string>     // std::string, std::to_string
#include <vector>     // std::vector

#include "archive/archive_names.h"
#include "payload/archive_format.h"
#include "pe/pe_image.h"
#include "pe/pe_resources.h"

namespace tovras {

namespace {

// Of several languages of a resource, the language-neutral one.
const resource_leaf* find_leaf(const std::vector<resource_leaf>& leaves, uint16_t id) {
    // The first match stands whatever its language, and a later one replaces it only when its own
    // language is 0. With languages 1033, 0 and 1031 in that order, the answer goes from 1033 to 0
    // and stays there. The pointer leads into `leaves`, which must outlive it.
    const resource_leaf* found = nullptr;
    for (const resource_leaf& l : leaves)
        if (is_id(l.type, archive_resource_type) && is_id(l.name, id) && (found == nullptr || l.language == 0))
            found = &l;
    return found;
}

// Reads the bytes of `leaf` (none when it is null, which `present` tells)
// into `bytes` when it is at most `largest` bytes long, none otherwise;
// `size` receives its size. Answers false when they cannot be read.
bool read_small_leaf(file_reader& reader, const resource_leaf* leaf, uint64_t largest, bool& present, uint64_t& size,
                     std::vector<uint8_t>& bytes) {
    // Set before the early return, so that a missing resource counts as success and leaves `size`
    // and `bytes` at the caller's defaults.
    present = leaf != nullptr;
    if (leaf == nullptr) return true;
    // The true size is kept even when the bytes are not read, so a too large resource gives an
    // empty buffer with a size above `largest`. Whoever parses it must judge the size before
    // touching a byte.
    size = leaf->size;
    bytes.resize(leaf->size <= largest ? leaf->size : 0);
    return read_at(reader, leaf->file_offset, bytes.data(), bytes.size());
}

}  // namespace

pack_error open_packed_archive(const std::filesystem::path& exe, packed_archive& archive) {
    if (pe_error error = open_file_reader(exe, archive.reader)) return unreadable_error(error.text);
    pe_headers h;
    if (pe_error error = read_pe_headers(archive.reader, h)) return input_error(error.text);
    if (pe_error error = check_x64_pe32plus(h)) return input_error(error.text);
    archive.subsystem = h.subsystem;
    std::vector<resource_leaf> leaves;
    if (pe_error error = read_resources(archive.reader, h, leaves)) return input_error(error.text);
    const resource_leaf* found = find_leaf(leaves, archive_resource_id);
    if (found == nullptr)
        return input_error("holds no archive (no resource RT_RCDATA " + std::to_string(archive_resource_id) + ")");
    archive.start = found->file_offset;
    archive.size = found->size;
    // A larger seal or record is refused by its size alone.
    if (!read_small_leaf(archive.reader, find_leaf(leaves, seal_resource_id), seal_size, archive.sealed,
                         archive.seal_size, archive.seal) ||
        !read_small_leaf(archive.reader, find_leaf(leaves, cache_record_resource_id), cache_record_size_max,
                         archive.has_cache_record, archive.cache_record_size, archive.cache_record) ||
        !read_small_leaf(archive.reader, find_leaf(leaves, program_record_resource_id), program_record_size,
                         archive.has_program_record, archive.program_record_size, archive.program_record))
        return unreadable_error("cannot be read");
    return {};
}

archive_error read_packed_archive(packed_archive& archive, const archive_visitor& visitor, archive_seal* seal,
                                  cache_record* record) {
    archive_seal found;
    cache_record found_record;
    const std::string beside = "a cache record (RT_RCDATA " + std::to_string(cache_record_resource_id) + ")";
    if (!archive.sealed && archive.has_cache_record)
        return {archive_error_kind::damaged, "fault: " + beside + " without a seal beside it"};
    if (archive.sealed) {
        if (archive_error error = read_seal(archive.seal.data(), archive.seal_size, found)) return error;
        if (seal) *seal = found;
        if (found.mode == seal_mode_cache && !archive.has_cache_record)
            return {archive_error_kind::damaged, "fault: the seal is of the cache mode, and there is no cache record "
                                                 "(RT_RCDATA " + std::to_string(cache_record_resource_id) + ")"};
        if (found.mode != seal_mode_cache && archive.has_cache_record)
            return {archive_error_kind::damaged, "fault: the seal is of the per-run mode, and " + beside +
                                                     " lies beside it"};
    }
    if (archive.has_cache_record)
        if (archive_error error =
                read_cache_record(archive.cache_record.data(), archive.cache_record_size, found_record))
            return error;
    if (record && archive.has_cache_record) *record = found_record;
    program_record program;
    if (archive.has_program_record)
        if (archive_error error =
                read_program_record(archive.program_record.data(), archive.program_record_size, program))
            return error;
    // The name lengths of the entries, counted only when a record gives them.
    uint64_t longest_units = 0, main_units = 0;
    archive_visitor counting = visitor;
    if (archive.has_cache_record || archive.has_program_record) {
        counting.on_entry = [&](uint64_t number, const std::u16string& name, uint64_t size) {
            longest_units = std::max<uint64_t>(longest_units, name.size());
            if (number == 1) main_units = name.size();
            return visitor.on_entry ? visitor.on_entry(number, name, size) : archive_error{};
        };
    }
    // Hashed only when there is a seal to compare with.
    archive_digest decoded;
    if (archive_error error =
            read_archive(archive_bytes(archive), archive.size, counting, archive.sealed ? &decoded : nullptr))
        return error;
    if (archive.sealed)
        if (archive_error error = check_against_seal(decoded, found)) return error;
    if (archive.has_cache_record)
        if (archive_error error = check_against_cache_record(longest_units, main_units, found_record)) return error;
    if (archive.has_program_record) return check_against_program_record(main_units, program);
    return {};
}

resource_reader archive_bytes(packed_archive& archive) {
    // Offsets count from the resource's first byte: with a start of 4096, offset 16 reads at 4112
    // of the file.
    return [&archive](uint64_t offset, void* out, size_t count) {
        return read_at(archive.reader, archive.start + offset, out, count);
    };
}

pack_error list_packed_archive(const std::filesystem::path& exe, const entry_visitor& on_entry,
                               archive_listing& listing) {
    listing = archive_listing{};
    packed_archive archive;
    const pack_error opened = open_packed_archive(exe, archive);
    listing.subsystem = archive.subsystem;
    listing.sealed = archive.sealed;
    listing.program = archive.has_program_record;
    if (opened) return opened;
    listing.totals.archive_bytes = archive.size;
    if (archive_error error = read_packed_archive(archive, listing_visitor(on_entry, listing.totals), &listing.seal,
                                                  &listing.record))
        return input_error(error.text);
    return {};
}

// There are two ways out: a damaged archive is a successful verification with `fault` filled,
// while the returned error means that no verdict was reached. A caller has to look at both.
pack_error verify_packed_archive(const std::filesystem::path& exe, std::string& fault, bool& sealed) {
    fault.clear();
    packed_archive archive;
    if (pack_error error = open_packed_archive(exe, archive)) return error;
    sealed = archive.sealed;
    // Declared outside the callback so that one `names` serves all entries and each name is
    // checked with what the earlier calls left in it.
    read_names names;
    std::vector<std::string> components;
    archive_visitor visitor;
    visitor.on_entry = [&](uint64_t number, const std::u16string& name, uint64_t) {
        archive_error error = check_read_name(names, number, name, components);
        // Without the new kind a refused name could leave as an input error below instead of as
        // the archive's fault.
        if (error) error.kind = archive_error_kind::damaged;
        return error;
    };
    const archive_error error = read_packed_archive(archive, visitor);
    if (error.kind == archive_error_kind::damaged) fault = error.text;
    else if (error) return input_error(error.text);
    return {};
}

std::string template_of_subsystem(uint16_t subsystem) {
    const std::string number = "subsystem " + std::to_string(subsystem);
    if (subsystem == subsystem_windows_gui) return "windowed (" + number + ", Windows GUI)";
    if (subsystem == subsystem_windows_cui) return "console (" + number + ", Windows CUI)";
    return "neither windowed nor console (" + number + ")";
}

}  // namespace tovras

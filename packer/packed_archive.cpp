// Of several languages of the archive resource the listing takes the
// language-neutral one, the one that the packer writes.
#include "packer/packed_archive.h"

#include <string>  // std::string, std::to_string
#include <vector>  // std::vector

#include "payload/archive_format.h"
#include "pe/file_reader.h"
#include "pe/pe_image.h"
#include "pe/pe_resources.h"

namespace tovras {

// Reads a packed executable back: it checks the headers, flattens the resource tree, picks the
// archive's leaf and lists the entries through a reader confined to offsets from that leaf's
// start. Each step needs the result of the one before, and the first failure ends the call. The
// subsystem is set before the resources are read, so it is known even when no archive is found;
// template_of_subsystem puts it into words.
pack_error list_packed_archive(const std::filesystem::path& exe, const entry_visitor& on_entry,
                               archive_totals& totals, uint16_t& subsystem) {
    totals = archive_totals{};
    subsystem = 0;
    file_reader reader;
    if (pe_error error = open_file_reader(exe, reader)) return unreadable_error(error.text);
    pe_headers h;
    if (pe_error error = read_pe_headers(reader, h)) return input_error(error.text);
    if (pe_error error = check_x64_pe32plus(h)) return input_error(error.text);
    subsystem = h.subsystem;
    std::vector<resource_leaf> leaves;
    if (pe_error error = read_resources(reader, h, leaves)) return input_error(error.text);
    const resource_leaf* archive = nullptr;
    // The first match is kept until a language-neutral one replaces it: of languages 1033, 0 and
    // 1031, the leaf with 0 is chosen.
    for (const resource_leaf& l : leaves)
        if (is_id(l.type, archive_resource_type) && is_id(l.name, archive_resource_id) &&
            (archive == nullptr || l.language == 0))
            archive = &l;
    if (archive == nullptr)
        return input_error("holds no archive (no resource RT_RCDATA " + std::to_string(archive_resource_id) + ")");

    const uint64_t start = archive->file_offset;
    // Turns archive offsets into file offsets: with start 4096, offset 16 reads at 4112. It refers
    // to the local reader, so it must not outlive this call.
    const resource_reader read = [&reader, start](uint64_t offset, void* out, size_t count) {
        return read_at(reader, start + offset, out, count);
    };
    if (archive_error error = list_archive(read, archive->size, on_entry, totals)) return input_error(error.text);
    return {};
}

// The number appears in each answer, so an unfamiliar value can still be identified.
std::string template_of_subsystem(uint16_t subsystem) {
    const std::string number = "subsystem " + std::to_string(subsystem);
    if (subsystem == subsystem_windows_gui) return "windowed (" + number + ", Windows GUI)";
    if (subsystem == subsystem_windows_cui) return "console (" + number + ", Windows CUI)";
    return "neither windowed nor console (" + number + ")";
}

}  // namespace tovras

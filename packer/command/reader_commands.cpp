#include "packer/command/reader_commands.h"

#include <cinttypes>  // PRIu64
#include <cstdio>     // std::printf

#include "archive/unicode.h"
#include "packer/command/progress.h"
#include "packer/command/refusals.h"
#include "packer/os/os_services.h"
#include "packer/os/utf8_path.h"
#include "packer/readers/extraction.h"
#include "packer/readers/packed_archive.h"
#include "payload/archive_format.h"

namespace tovras {

int list_command(const std::string& file) {
    archive_listing listing;
    std::string first;  // the first entry's name, the main entry
    const pack_error error = list_packed_archive(
        path_from_utf8(file),
        [&first](const std::string& name, uint64_t size) {
            if (first.empty()) first = name;
            std::printf("%14" PRIu64 "  %s\n", size, name.c_str());
        },
        listing);
    std::fflush(stdout);
    if (error) return report({about_file(file, error)});
    std::printf("template: %s\n", template_of_subsystem(listing.subsystem).c_str());
    if (first.empty())
        std::printf("main: none (the archive has no entries)\n");
    else if (listing.program)
        std::printf("main: program %s (started in a process of its own)\n", first.c_str());
    else
        std::printf("main: library %s (loaded, and its run_code called)\n", first.c_str());
    const archive_seal& seal = listing.seal;
    const std::string mode = seal.mode == seal_mode_cache ? "one folder per version, kept between runs (cache name " +
                                                                utf16_to_utf8(listing.record.name) + ")"
                                                          : "a new directory for every run";
    if (listing.sealed)
        std::printf("seal: %s; %" PRIu64 " bytes decoded, XXH64 %s, content key %s\n", mode.c_str(),
                    seal.digest.length, xxh64_text(seal.digest.xxh64).c_str(), key_text(seal.digest.key).c_str());
    else
        std::printf("seal: none (the content itself cannot be checked)\n");
    const archive_totals& totals = listing.totals;
    const double ratio = totals.bytes != 0 ? 100.0 * static_cast<double>(totals.archive_bytes) / totals.bytes : 0;
    std::printf("%s, %" PRIu64 " bytes; archive %" PRIu64 " bytes (%.1f%%)\n", counted(totals.files, "file").c_str(),
                totals.bytes, totals.archive_bytes, ratio);
    return 0;
}

int verify_command(const std::string& file) {
    std::string fault;
    bool sealed = false;
    if (pack_error error = verify_packed_archive(path_from_utf8(file), fault, sealed))
        return report({about_file(file, error)});
    const char* ok = sealed ? "ok" : "ok (no seal: the content itself could not be checked)";
    std::printf("%s: %s\n", file.c_str(), fault.empty() ? ok : fault.c_str());
    return fault.empty() ? 0 : status_failure;
}

int extract_command(const std::string& file, const std::string& dir) {
    extracted_totals totals;
    // An interrupt stops the extraction, which removes what it wrote, and
    // then ends the process as it would have.
    defer_interrupts();
    pack_error error = extract_packed_archive(path_from_utf8(file), file, path_from_utf8(dir), dir, totals);
    end_deferred_interrupts();
    if (error) return report({error});
    std::printf("%s, %" PRIu64 " bytes written into %s\n", counted(totals.files, "file").c_str(), totals.bytes,
                dir.c_str());
    return 0;
}

}  // namespace tovras

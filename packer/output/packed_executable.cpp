#include "packer/output/packed_executable.h"

#include <cerrno>        // errno
#include <cstdio>        // std::FILE, std::fclose
#include <cstring>       // std::strerror
#include <filesystem>    // std::filesystem
#include <system_error>  // std::error_code

#include "archive/archive_seal.h"
#include "packer/os/os_services.h"

namespace fs = std::filesystem;

namespace tovras {

namespace {

pack_error cannot_write(const std::string& output_text, const std::string& why) {
    return output_error(output_text + ": cannot be written (" + why + ")");
}

// Answers the failure of writing the packed executable as the user reads
// it: the archive writer's own about an input, as it is; any other naming
// the output.
pack_error write_failure(const pe_error& error, const archive_error& archive_failure, uint64_t archive_size,
                         const std::string& output_text) {
    switch (error.kind) {
        case pe_error_kind::stream_stopped:
            if (archive_failure.kind == archive_error_kind::output) return cannot_write(output_text, archive_failure.text);
            return input_error(archive_failure.text);
        case pe_error_kind::unreadable: return cannot_write(output_text, "the launcher template " + error.text);
        case pe_error_kind::too_large:
            return cannot_write(output_text,
                                "the archive (" + std::to_string(archive_size) + " bytes) is too large for a PE image");
        default: return cannot_write(output_text, error.text);
    }
}

// Writes the packed executable to `out`, which it closes. Fails as
// write_failure says.
pack_error write_image(pe_template& launcher, const std::vector<resource_leaf>& leaves,
                       const std::vector<archive_entry>& entries, const archive_settings& settings, uint16_t seal_mode,
                       std::FILE* out, const std::string& output_text, uint64_t& archive_size) {
    pack_error failure;
    resource_section section;
    if (pe_error layout = lay_out_resources(leaves, launcher.section_rva, launcher.reader, section)) {
        failure = cannot_write(output_text, "the launcher template: " + layout.text);
    } else {
        archive_error archive_failure;
        archive_digest digest;
        const pe_error written = write_with_resources(
            launcher, section, out,
            [&](std::FILE* stream, uint64_t& size) {
                archive_failure = write_archive(entries, settings, stream, &size, &digest);
                archive_size = size;
                return !archive_failure;
            },
            [&] { return seal_bytes(digest, seal_mode); });
        if (written) failure = write_failure(written, archive_failure, archive_size, output_text);
    }
    errno = 0;
    if (std::fclose(out) != 0 && !failure) failure = cannot_write(output_text, std::strerror(errno));
    return failure;
}

}  // namespace

pack_error write_packed_executable(const output_target& target, pe_template& launcher,
                                   const std::vector<resource_leaf>& leaves, const std::vector<archive_entry>& entries,
                                   const archive_settings& settings, uint16_t seal_mode, uint64_t& archive_size) {
    fs::path temp;
    std::FILE* out = nullptr;
    if (pack_error error = create_temporary_output(target, temp, out)) return error;
    remove_on_interrupt(temp);
    pack_error error = write_image(launcher, leaves, entries, settings, seal_mode, out, target.text, archive_size);
    if (!error) error = put_output_in_place(target, temp);
    if (error) {
        std::error_code ec;
        fs::remove(temp, ec);
    }
    remove_on_interrupt({});
    return error;
}

}  // namespace tovras

// The archive writer: turns a list of entries, main library first, into the
// bytes of the launcher's archive resource: the signature, one zstd frame of
// entry records closed by the end marker, and the trailer
// (payload/archive_format.h). Used by the packer, by tovras-archive and by
// the tests; builds for the host and for Windows.
#pragma once

#include <cstdint>     // uint64_t
#include <cstdio>      // std::FILE
#include <filesystem>  // std::filesystem::path
#include <functional>  // std::function
#include <vector>      // std::vector

#include "archive/archive_error.h"
#include "archive/archive_names.h"
#include "archive/archive_seal.h"

namespace tovras {

struct archive_progress {
    uint64_t files_done = 0;
    uint64_t files_total = 0;
    uint64_t bytes_done = 0;   // content bytes read so far
    uint64_t bytes_total = 0;  // content bytes of all entries
    uint64_t bytes_out = 0;    // resource bytes written so far
};

struct archive_settings {
    int level = 19;         // zstd compression level, 1 to 22
    unsigned workers = 1;   // zstd worker threads; 1 or more keeps the output independent of the count
    std::function<void(const archive_progress&)> on_progress;  // optional, called now and then:
                                                               // at least every 128 KiB read and after each file
};

// Streams the resource bytes to `out`, never holding a whole file or the
// whole archive in memory (only an entry's `content` given); `bytes_written`
// (optional) receives the resource size, `digest` (optional) what the frame
// decodes to, hashed as it was compressed: the archive's seal. A file with
// a planned `size` is not measured again and is opened once, to be read.
// Fails before writing a byte with what check_archive_names refuses, with
// kind settings for a level outside 1 to 22 and with kind input for a
// source without a planned size that cannot be read; later with kind input
// for a source that cannot be read or whose size differs from its record's
// ("F changed size while being read"), kind compression when zstd fails, and
// kind output when `out` cannot be written, the text then the system's
// reason alone ("No space left on device"): the stream is the caller's to
// name.
archive_error write_archive(const std::vector<archive_entry>& entries, const archive_settings& settings,
                            std::FILE* out, uint64_t* bytes_written = nullptr, archive_digest* digest = nullptr);

// The same into `output`, through a temporary file beside it that is renamed
// into place only when complete: on any failure no output file is left.
// Fails as write_archive does, kind output naming `output`
// ("cannot write \"out.bin\": No space left on device").
archive_error write_archive_file(const std::vector<archive_entry>& entries, const archive_settings& settings,
                                 const std::filesystem::path& output, uint64_t* bytes_written = nullptr,
                                 archive_digest* digest = nullptr);

}  // namespace tovras

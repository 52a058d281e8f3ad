// The archive library's failures: a kind that callers decide on and a text
// that they show. The text never decides anything.
#pragma once

#include <string>  // std::string

namespace tovras {

enum class archive_error_kind {
    none,
    name,         // an entry name that the archive or Windows cannot carry
    settings,     // a compression setting out of range
    input,        // a source file, or the resource being read, cannot be read whole
    output,       // the archive cannot be written
    compression,  // zstd refused to compress or to decompress
    damaged,      // a resource that is not a well-formed archive
};

struct archive_error {
    archive_error_kind kind = archive_error_kind::none;
    std::string text;

    // True for a failure.
    explicit operator bool() const { return kind != archive_error_kind::none; }
};

}  // namespace tovras

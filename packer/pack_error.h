// The packer's failures: the kind sets the exit status, the text is the
// message. Failures of the PE and archive libraries become these where the
// packer names the file they concern.
#pragma once

#include <string>  // std::string

namespace tovras {

enum class pack_error_kind {
    none,
    usage,   // the command line: status 2, with a pointer to --help
    input,   // a folder, file, library, template or icon that cannot be used: status 1
    output,  // the output cannot be written: status 1
};

struct pack_error {
    pack_error_kind kind = pack_error_kind::none;
    std::string text;

    // True for a failure.
    explicit operator bool() const { return kind != pack_error_kind::none; }
};

// Answers an input failure with `text`.
inline pack_error input_error(std::string text) { return {pack_error_kind::input, std::move(text)}; }

}  // namespace tovras

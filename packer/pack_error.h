// The packer's failures: the kind sets the exit status, the text is the
// message. Failures of the PE and archive libraries become these where the
// packer names the file they concern. Every folder of the packer answers
// these, so the header lies at its root, below them all.
#pragma once

#include <string>  // std::string

#include "pe/pe_error.h"

namespace tovras {

enum class pack_error_kind {
    none,
    usage,   // the command line: status 2, with a pointer to --help
    input,   // a folder, file, library, template or icon that cannot be used: status 1
    output,  // the output cannot be written: status 1
    unreadable,  // a file that cannot be opened or read, the text the reason alone: status 1
};

struct pack_error {
    pack_error_kind kind = pack_error_kind::none;
    std::string text;

    // True for a failure.
    explicit operator bool() const { return kind != pack_error_kind::none; }
};

// Answers a usage failure with `text`.
inline pack_error usage_error(std::string text) { return {pack_error_kind::usage, std::move(text)}; }

// Answers an input failure with `text`.
inline pack_error input_error(std::string text) { return {pack_error_kind::input, std::move(text)}; }

// Answers an output failure with `text`.
inline pack_error output_error(std::string text) { return {pack_error_kind::output, std::move(text)}; }

// Answers the failure to open or read a file for the system's `reason`.
inline pack_error unreadable_error(std::string reason) { return {pack_error_kind::unreadable, std::move(reason)}; }

// Answers a failure of the PE library to open or check a file (none for
// none): one that could not read it keeps the reason alone (kind
// unreadable), any other is of kind input.
inline pack_error pe_failure(const pe_error& error) {
    if (!error) return {};
    return error.kind == pe_error_kind::unreadable ? unreadable_error(error.text) : input_error(error.text);
}

// Answers `error` as the message about `file` says it: the one wording of
// a file that cannot be read, "cannot read FILE (REASON)", whatever the
// file; any other failure "FILE: TEXT", of kind input. No failure, and a
// usage failure, stay as they are: the latter is about the command line,
// not the file.
inline pack_error about_file(const std::string& file, const pack_error& error) {
    if (!error || error.kind == pack_error_kind::usage) return error;
    if (error.kind == pack_error_kind::unreadable) return input_error("cannot read " + file + " (" + error.text + ")");
    return input_error(file + ": " + error.text);
}

}  // namespace tovras

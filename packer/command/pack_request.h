// A pack as the command line asks for it: every value parsed once, into
// the form its step takes.
#pragma once

#include <optional>  // std::optional
#include <string>    // std::string
#include <vector>    // std::vector

#include "packer/carried/version_resource.h"
#include "packer/inputs/exclude_pattern.h"

namespace tovras {

// The most compression threads that --threads takes, and that every core gives.
inline constexpr unsigned max_threads = 256;

// The template that the command line asks for: none (the main entry's
// choice), or the one of --windowed or --console.
enum class template_choice { unspecified, windowed, console };

struct pack_request {
    std::string dir;     // the application folder DIR
    std::string main;    // --main NAME, as given: relative to DIR
    std::string output;  // --output FILE
    std::optional<std::string> launcher;  // --launcher FILE, the template itself
    template_choice choice = template_choice::unspecified;  // --windowed or --console
    int level = 19;                       // --level, 1 to 22
    std::optional<unsigned> threads;      // --threads, 1 to 256; none: every core
    std::optional<std::string> icon;      // --icon FILE.ico
    std::vector<exclude_pattern> excludes;  // --exclude, in the order given
    std::vector<std::string> dll_paths;     // --dll-path, in the order given
    std::optional<std::string> toolchain;   // --toolchain COMPILER
    version_options version;
    bool uac_admin = false;
    std::optional<std::string> manifest;  // --manifest FILE
    bool cache = false;
    std::optional<std::u16string> cache_name;  // --cache-name, a plain Windows file name
    bool force = false;
    bool strict = false;
    bool quiet = false;
};

}  // namespace tovras

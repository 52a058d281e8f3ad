// The command line of tovras-pack: its options, read through one table
// into the command it asks for, every value parsed once.
#pragma once

#include <string>  // std::string
#include <vector>  // std::vector

#include "packer/command/pack_request.h"
#include "packer/pack_error.h"

namespace tovras {

enum class command_kind { pack, list, verify, extract, help, version };

struct command {
    command_kind kind = command_kind::pack;
    std::string file;     // the executable that --list, --verify or --extract reads
    std::string dir;      // the folder that --extract writes into
    pack_request pack;    // for kind pack
};

// Reads `args` (UTF-8, without the program name) into `c`. Fails with kind
// usage at the first fault: an unknown option, a value missing or not
// wanted, an option given twice, options that contradict each other, an
// operand missing or one too many. A value that cannot be taken is told
// only once the command is known, so that --help, and a reader's "takes no
// other options", come first.
pack_error read_command_line(const std::vector<std::string>& args, command& c);

}  // namespace tovras

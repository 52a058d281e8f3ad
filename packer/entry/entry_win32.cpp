// The Windows entry point (linked with -municode): the wide arguments in
// UTF-8, through the operating system's edge, and the command run on them.
#include "packer/command/pack_command.h"
#include "packer/os/wide_arguments.h"

int wmain(int argc, wchar_t** argv) { return tovras::run_tovras_pack(tovras::utf8_arguments(argc, argv)); }

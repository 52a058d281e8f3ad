// The POSIX entry point, whose arguments are already UTF-8 (the packer
// assumes a UTF-8 locale for names).
#include <string>  // std::string
#include <vector>  // std::vector

#include "packer/command/pack_command.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return tovras::run_tovras_pack(args);
}

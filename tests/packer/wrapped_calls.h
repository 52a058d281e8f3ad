// The system calls that the packer tests steer, reached through the
// linker's --wrap (tests/packer/CMakeLists.txt): getentropy, which draws the
// temporary output's name once the plan of a pack is complete, and
// renameat2, which moves extracted files into place. The packer runs in the
// test's process.
#pragma once

#include <cstdint>     // uint64_t
#include <functional>  // std::function
#include <string>      // std::string

namespace tovras_test {

// What the wrapped calls do; all off between tests.
struct wrapped_calls {
    int fixed_numbers = 0;    // getentropy calls still to answer `number`
    uint64_t number = 0;
    // Runs once, at the first getentropy call of a temporary name: after
    // every check of the pack, before anything is written.
    std::function<void()> before_the_name;
    std::string appears;      // a file "theirs" appears at this name just before a move onto it
    bool refuse_noreplace = false;  // renameat2 with RENAME_NOREPLACE fails with EINVAL
    int moves = 0;
};

extern wrapped_calls wrapped;

struct wrap_guard {
    wrap_guard() { wrapped = {}; }
    ~wrap_guard() { wrapped = {}; }
};

}  // namespace tovras_test

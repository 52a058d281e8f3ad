/*
 * Steers random numbers and file moves for tests that run the packer in their own process. Calls
 * arrive at the __wrap_ functions, which look at the shared `wrapped` state, act on it or fail as
 * told, and otherwise hand the call on to the __real_ ones. A test has to set that state before
 * the call it wants to steer.
 */
#include "wrapped_calls.h"

#include <fcntl.h>  // AT_FDCWD

#include <cerrno>   // errno, EINVAL
#include <cstdio>   // renameat2, RENAME_NOREPLACE
#include <cstring>  // std::memcpy

#include "test_support.h"

namespace tovras_test {

wrapped_calls wrapped;

}  // namespace tovras_test

using tovras_test::wrapped;

extern "C" int __real_getentropy(void* buffer, size_t length);
extern "C" int __wrap_getentropy(void* buffer, size_t length) {
    if (length == sizeof wrapped.number && wrapped.before_the_name) {
        // Moved out and cleared before it runs, so a getentropy call made from inside the hook
        // does not start it again.
        const std::function<void()> once = std::move(wrapped.before_the_name);
        wrapped.before_the_name = nullptr;
        once();
    }
    // Requests of another length go to the system and use up none of the fixed numbers.
    if (wrapped.fixed_numbers == 0 || length != sizeof wrapped.number) return __real_getentropy(buffer, length);
    --wrapped.fixed_numbers;
    std::memcpy(buffer, &wrapped.number, sizeof wrapped.number);
    return 0;
}

extern "C" int __real_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags);
extern "C" int __wrap_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    ++wrapped.moves;
    if (!wrapped.appears.empty() && tovras_test::fs::path(to).filename() == wrapped.appears)
        tovras_test::write_text(to, "theirs");
    if (wrapped.refuse_noreplace && (flags & RENAME_NOREPLACE) != 0) {
        errno = EINVAL;
        return -1;
    }
    return __real_renameat2(from_dir, from, to_dir, to, flags);
}

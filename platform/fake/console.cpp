// The fake world: the console handler list holds the launcher's one handler;
// standard handles are fixed tokens unless a test sets them.
#include "platform/console.h"
#include "platform/fake/fake_world.h"

bool os_set_console_ctrl_handler(os_console_handler handler, bool add) {
    if (fake_enter("SetConsoleCtrlHandler", std::string(handler ? "handler" : "none") + ", " + (add ? "TRUE" : "FALSE")))
        return false;
    std::lock_guard guard(fake_lock());
    world().console_handler = add ? handler : nullptr;
    return true;
}

os_handle os_get_std_handle(uint32_t which) {
    fake_enter("GetStdHandle", std::to_string(static_cast<int32_t>(which)));
    std::lock_guard guard(fake_lock());
    auto set = world().std_handles.find(which);
    if (set != world().std_handles.end()) return set->second;
    // Distinct values for input, output and error.
    return reinterpret_cast<os_handle>(static_cast<uintptr_t>(0x10 + (0u - which)));
}

// The fake world: the process's token. A SID is its text, zero-terminated
// in the SID's bytes.
#include "platform/fake/fake_world.h"
#include "platform/security.h"

#include <cstring>  // memcpy, memset

// Answers questions about the process's token from fields of the world, after fake_enter has
// recorded the call and possibly failed it. SIDs pass through one helper that clears the whole
// buffer first and cuts text that is too long, so the last byte stays zero as the terminator.
static void give_sid(os_sid* sid, const std::string& text) {
    std::memset(sid->bytes, 0, sizeof sid->bytes);
    std::memcpy(sid->bytes, text.data(), text.size() < os_sid_capacity ? text.size() : os_sid_capacity - 1);
}

bool os_get_token_user(os_sid* sid) {
    if (fake_enter("GetTokenInformation", "TokenUser")) return false;
    std::lock_guard guard(fake_lock());
    give_sid(sid, world().token_user);
    return true;
}

bool os_get_token_app_container(os_sid* sid, bool* present) {
    *present = false;
    if (fake_enter("GetTokenInformation", "TokenAppContainerSid")) return false;
    std::lock_guard guard(fake_lock());
    *present = !world().token_app_container.empty();
    // The SID is left untouched when there is no app container, so callers must look at *present
    // first.
    if (*present) give_sid(sid, world().token_app_container);
    return true;
}

// Both outputs are written only on success; a scripted failure leaves them as they were.
bool os_get_token_integrity(uint32_t* level, bool* elevated) {
    if (fake_enter("GetTokenInformation", "TokenIntegrityLevel")) return false;
    std::lock_guard guard(fake_lock());
    *level = world().token_integrity;
    *elevated = world().token_elevated;
    return true;
}

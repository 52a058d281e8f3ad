// The fake world: a window station whose flags a test sets, message boxes
// recorded with their text, caption, type and bound, each answering what
// the test scripted (by default: still open when its bound ran out), and
// the session window's handler, kept for a test to call as the system would.
#include "platform/desktop.h"
#include "platform/fake/fake_world.h"

// The station's handle: a fixed token, never closed, as the system's own.
static os_handle station_token() { return reinterpret_cast<os_handle>(static_cast<uintptr_t>(0x5740)); }

os_handle os_get_process_window_station() {
    if (fake_enter("GetProcessWindowStation", "")) return nullptr;
    std::lock_guard guard(fake_lock());
    return world().has_window_station ? station_token() : nullptr;
}

bool os_get_user_object_flags(os_handle object, uint32_t* flags) {
    if (fake_enter("GetUserObjectInformationW",
                   fake_hex(reinterpret_cast<uintptr_t>(object)) + ", " + std::to_string(os_uoi_flags)))
        return false;
    std::lock_guard guard(fake_lock());
    if (object != station_token() || !world().has_station_flags) {
        fake_set_last_error(os_error_invalid_handle);
        return false;
    }
    *flags = world().window_station_flags;
    return true;
}

int32_t os_message_box_bounded(const char16_t* text, const char16_t* caption, uint32_t type, uint32_t milliseconds) {
    if (fake_enter("MessageBoxW", utf8(caption) + ", " + utf8(text) + ", " + fake_hex(type) + ", " +
                                      std::to_string(milliseconds)))
        return 0;
    std::lock_guard guard(fake_lock());
    world().message_boxes.push_back({text, caption, type, milliseconds});
    return world().message_box_answer;
}

bool os_watch_session_end(os_session_end_handler handler, uint32_t delay_ms, os_session_watch_wanted wanted) {
    if (fake_enter("WatchSessionEnd", std::to_string(delay_ms))) return false;
    std::lock_guard guard(fake_lock());
    world().session_end_handler = handler;
    world().session_watch_wanted = wanted;
    return true;
}

void os_prepare_session_watch() { fake_enter("PrepareSessionWatch", ""); }

// The desktop, for a windowed program: whether the process's window station
// is one a user sees and a message box bounded in time, for its failures,
// and the end of the session, which reaches a program without a console
// only as window messages.
// Every call here lives in user32, which the Windows side loads at the first
// of them: a run that never fails that way never pays for user32's start-up.
#pragma once

#include <cstdint>  // uint32_t, int32_t

#include "platform/types.h"

constexpr int32_t os_uoi_flags = 1;
constexpr uint32_t os_wsf_visible = 0x1;
constexpr uint32_t os_mb_ok = 0x0;
constexpr uint32_t os_mb_iconerror = 0x10;
// What os_message_box_bounded answers when its time ran out with the box open.
constexpr int32_t os_message_box_still_open = -1;

// GetProcessWindowStation: none when it fails or user32 cannot be had. The
// handle is the system's own and is never closed.
os_handle os_get_process_window_station();
// GetUserObjectInformationW(object, UOI_FLAGS): the dwFlags of the object's
// USEROBJECTFLAGS into *flags; false when the call fails.
bool os_get_user_object_flags(os_handle object, uint32_t* flags);
// MessageBoxW(no owner, text, caption, type) on a thread of its own, waited
// for at most `milliseconds`. Answers what MessageBoxW answered (the button
// that closed the box; 0 when it could not be shown, or when the thread or
// user32 could not be had), or os_message_box_still_open when the time ran
// out first: the box then stays until the process ends, which closes it.
// `text` and `caption` must therefore live until the end of the process.
int32_t os_message_box_bounded(const char16_t* text, const char16_t* caption, uint32_t type, uint32_t milliseconds);

// Runs at the end of the session, on the session window's thread.
using os_session_end_handler = void (*)();
// Answers, on the session window's thread, whether the window is still wanted.
using os_session_watch_wanted = bool (*)();
// Starts a thread of its own that lives until the process ends: after
// `delay_ms`, when `wanted` still answers true, it loads user32 and makes a
// hidden top-level window that answers WM_QUERYENDSESSION with TRUE and, at
// WM_ENDSESSION for a session that ends (log-off, shut-down), runs `handler`
// before it answers; the system may end the process once it has. False when
// the thread cannot be had; a window that cannot be had is given up there.
bool os_watch_session_end(os_session_end_handler handler, uint32_t delay_ms, os_session_watch_wanted wanted);
// Loads now, from the system's folder, what the session window's user32
// would load later and that registers a console handler as it attaches
// (Wine's ucrtbase). A console handler runs under the console's lock, and
// such a load under the loader's lock: met while a handler of the launcher
// runs, it would wait for the one while the handler's end of the process
// waits for the other. Called before the launcher's handler is registered.
// The result is not examined: where it is missing, no load brings it later.
void os_prepare_session_watch();

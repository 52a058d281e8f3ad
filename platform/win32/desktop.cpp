// Only Win32 specific code: the window station and the bounded message box.
// user32's start-up costs every process that loads it (most under Wine), so
// it is not imported: it is loaded at the first call here, which only a
// windowed program's failure without a stream makes.
//
// The session window lives on a thread of its own, made once the child
// runs, which loads user32 only after a delay and only while the run goes
// on: start-up pays nothing for it, and neither does the exit of a short run
// (a process that ends while a thread of it loads a library waits for the
// load).
//
// The message box is bounded with documented calls alone: MessageBoxW runs
// on a thread of its own, and the caller waits for that thread with a time
// limit. When the limit passes first, the caller goes on to end the process,
// and the end of the process closes the box.
#include "platform/desktop.h"
#include "platform/win32/win32.h"

static_assert(os_uoi_flags == UOI_FLAGS && os_wsf_visible == WSF_VISIBLE && os_mb_ok == MB_OK &&
              os_mb_iconerror == MB_ICONERROR);

// The function of user32 by name, or none when user32 or the function is missing.
template <typename function_type>
static function_type user32_function(const char* name) {
    static HMODULE user32 = LoadLibraryW(L"user32.dll");
    // Through void*: FARPROC is a placeholder type, not the function's own.
    return user32 ? reinterpret_cast<function_type>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

os_handle os_get_process_window_station() {
    using function_type = HWINSTA(WINAPI*)();
    function_type function = user32_function<function_type>("GetProcessWindowStation");
    return function ? function() : nullptr;
}

bool os_get_user_object_flags(os_handle object, uint32_t* flags) {
    using function_type = BOOL(WINAPI*)(HANDLE, int, PVOID, DWORD, LPDWORD);
    function_type function = user32_function<function_type>("GetUserObjectInformationW");
    USEROBJECTFLAGS information = {};
    DWORD needed = 0;
    if (!function || !function(object, UOI_FLAGS, &information, sizeof information, &needed)) return false;
    *flags = information.dwFlags;
    return true;
}

namespace {

struct message_box_request {
    int (WINAPI* show)(HWND, LPCWSTR, LPCWSTR, UINT);
    const wchar_t* text;
    const wchar_t* caption;
    UINT type;
};

DWORD WINAPI message_box_thread(void* parameter) {
    const message_box_request* request = static_cast<const message_box_request*>(parameter);
    return static_cast<DWORD>(request->show(nullptr, request->text, request->caption, request->type));
}

}  // namespace

int32_t os_message_box_bounded(const char16_t* text, const char16_t* caption, uint32_t type, uint32_t milliseconds) {
    using function_type = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
    function_type function = user32_function<function_type>("MessageBoxW");
    if (!function) return 0;
    // Static: a thread still showing the box when the time runs out keeps using it until the process ends.
    static message_box_request request;
    request = {function, win_text(text), win_text(caption), type};
    HANDLE thread = CreateThread(nullptr, 0, message_box_thread, &request, 0, nullptr);
    if (!thread) return 0;
    if (WaitForSingleObject(thread, milliseconds) != WAIT_OBJECT_0) return os_message_box_still_open;
    DWORD answer = 0;
    GetExitCodeThread(thread, &answer);
    CloseHandle(thread);
    return static_cast<int32_t>(answer);
}

namespace {

os_session_end_handler session_end_handler;
os_session_watch_wanted session_watch_wanted;
uint32_t session_watch_delay_ms;
LRESULT(WINAPI* default_window_procedure)(HWND, UINT, WPARAM, LPARAM);

LRESULT CALLBACK session_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The session may end: nothing here holds it up.
    if (message == WM_QUERYENDSESSION) return TRUE;
    if (message == WM_ENDSESSION) {
        // The process may be ended as soon as this returns.
        if (wparam) session_end_handler();
        return 0;
    }
    return default_window_procedure(window, message, wparam, lparam);
}

struct session_window_calls {
    ATOM(WINAPI* register_class)(const WNDCLASSW*);
    HWND(WINAPI* create_window)(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID);
    BOOL(WINAPI* get_message)(LPMSG, HWND, UINT, UINT);
    LRESULT(WINAPI* dispatch_message)(const MSG*);
};
session_window_calls session_calls;

// Hidden and top-level: a message-only window gets no broadcast, and the
// session's end is one.
DWORD WINAPI session_window_thread(void*) {
    Sleep(session_watch_delay_ms);
    if (!session_watch_wanted()) return 0;
    session_calls.register_class = user32_function<decltype(session_calls.register_class)>("RegisterClassW");
    session_calls.create_window = user32_function<decltype(session_calls.create_window)>("CreateWindowExW");
    session_calls.get_message = user32_function<decltype(session_calls.get_message)>("GetMessageW");
    session_calls.dispatch_message = user32_function<decltype(session_calls.dispatch_message)>("DispatchMessageW");
    default_window_procedure = user32_function<decltype(default_window_procedure)>("DefWindowProcW");
    if (!session_calls.register_class || !session_calls.create_window || !session_calls.get_message ||
        !session_calls.dispatch_message || !default_window_procedure)
        return 1;
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = session_window_procedure;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = L"TovrasOnefileSession";
    if (!session_calls.register_class(&window_class)) return 1;
    HWND window = session_calls.create_window(0, window_class.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                              nullptr, window_class.hInstance, nullptr);
    if (!window) return 1;
    MSG message;
    while (session_calls.get_message(&message, nullptr, 0, 0) > 0) session_calls.dispatch_message(&message);
    return 0;
}

}  // namespace

bool os_watch_session_end(os_session_end_handler handler, uint32_t delay_ms, os_session_watch_wanted wanted) {
    session_end_handler = handler;
    session_watch_wanted = wanted;
    session_watch_delay_ms = delay_ms;
    HANDLE thread = CreateThread(nullptr, 0, session_window_thread, nullptr, 0, nullptr);
    if (!thread) return false;
    CloseHandle(thread);  // it runs until the process ends
    return true;
}

void os_prepare_session_watch() { LoadLibraryExW(L"ucrtbase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

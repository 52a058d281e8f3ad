// The consumer's main library: greets its first argument with the note
// packed beside it and returns a status that the launcher passes on.
#include <windows.h>

#include <cstdio>  // snprintf

// DllMain sets this on process attach, before run_code can be called. run_code needs it to find
// the note beside this DLL, since a null module would yield the path of the process's executable.
static HMODULE own_module;

static void say(const char* text, int size) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(size), &written, nullptr);
}

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv) {
    const int status = 5;

    // The 32 extra units leave room for the 13 of "data\note.txt" and its terminator after the
    // directory part.
    wchar_t path[MAX_PATH + 32];
    DWORD length = GetModuleFileNameW(own_module, path, MAX_PATH);
    while (length > 0 && path[length - 1] != L'\\') --length;
    lstrcpyW(path + length, L"data\\note.txt");

    char note[256] = "(no note)";
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD got = 0;
        // Reading at most 255 bytes keeps note[got] inside the array for the terminator.
        ReadFile(file, note, sizeof note - 1, &got, nullptr);
        CloseHandle(file);
        while (got > 0 && (note[got - 1] == '\n' || note[got - 1] == '\r')) --got;
        note[got] = '\0';
    }

    char who[256] = "nobody";
    if (argc > 1) WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, who, sizeof who, nullptr, nullptr);
    // With both texts at 255 bytes the line takes 542 bytes, so size is then the length actually
    // stored.
    char line[600];
    int size = std::snprintf(line, sizeof line, "greeter: hello %s, the note says %s\n", who, note);
    say(line, size);
    return status;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) own_module = instance;
    return TRUE;
}

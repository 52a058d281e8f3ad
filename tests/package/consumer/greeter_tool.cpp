// The consumer's program: a console executable packed as it is, which finds
// its note beside itself and ends with a status of its own.
#include <windows.h>

int wmain() {
    wchar_t path[MAX_PATH + 32];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    while (length > 0 && path[length - 1] != L'\\') --length;
    lstrcpyW(path + length, L"data\\note.txt");
    const bool found = GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
    const char* text = found ? "greeter tool: the note is beside me\n" : "greeter tool: no note\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(lstrlenA(text)), &written, nullptr);
    return found ? 9 : 1;
}

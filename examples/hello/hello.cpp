// The sample application: a main library whose run_code greets, shows the
// arguments it was given and where it runs from, reads a data file packed
// beside it, and returns a status.
#include <windows.h>

#include <string>

static HMODULE own_module;

static void say(const std::wstring& text) {
    // UTF-8 on the standard output handle, as a console or a pipe takes it.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv) {
    say(L"Hello from a Tovras onefile application.\n");
    for (int i = 1; i < argc; ++i) say(L"  argument " + std::to_wstring(i) + L": [" + argv[i] + L"]\n");

    wchar_t path[MAX_PATH * 4];
    DWORD length = GetModuleFileNameW(own_module, path, MAX_PATH * 4);
    std::wstring dir(path, length);
    dir.resize(dir.rfind(L'\\'));
    say(L"  running from " + dir + L"\n");

    HANDLE file = CreateFileW((dir + L"\\data\\message.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        say(L"  data\\message.txt is missing\n");
        return 1;
    }
    char text[4096];
    DWORD got = 0;
    ReadFile(file, text, sizeof text - 1, &got, nullptr);
    CloseHandle(file);
    say(L"  data\\message.txt says: ");
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, got, &written, nullptr);

    // The status tells how many arguments there were, so the caller sees it pass through.
    return argc - 1;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) own_module = instance;
    return TRUE;
}

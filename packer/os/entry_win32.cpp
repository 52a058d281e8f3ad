// Only Win32-specific code: the wide entry point (linked with -municode),
// whose arguments are converted to UTF-8 here and nowhere else.
#include <windows.h>  // WideCharToMultiByte

#include <string>  // std::string
#include <vector>  // std::vector

#include "packer/command/pack_command.h"

static_assert(sizeof(wchar_t) == 2, "Windows arguments are UTF-16");

int wmain(int argc, wchar_t** argv) {
    SetConsoleOutputCP(CP_UTF8);  // the messages are UTF-8
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(n > 0 ? static_cast<size_t>(n) : 1, '\0');
        if (n > 0) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text.data(), n, nullptr, nullptr);
        text.pop_back();  // the terminating zero
        args.push_back(text);
    }
    return tovras::run_tovras_pack(args);
}

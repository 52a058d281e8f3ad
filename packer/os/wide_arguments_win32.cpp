// Only Win32-specific code: the wide command line in UTF-8.
#include "packer/os/wide_arguments.h"

#include <windows.h>  // SetConsoleOutputCP, WideCharToMultiByte

static_assert(sizeof(wchar_t) == 2, "Windows arguments are UTF-16");

namespace tovras {

std::vector<std::string> utf8_arguments(int argc, wchar_t** argv) {
    SetConsoleOutputCP(CP_UTF8);  // the messages are UTF-8
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(n > 0 ? static_cast<size_t>(n) : 1, '\0');
        if (n > 0) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text.data(), n, nullptr, nullptr);
        text.pop_back();  // the terminating zero
        args.push_back(text);
    }
    return args;
}

}  // namespace tovras

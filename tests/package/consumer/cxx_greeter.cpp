// A main library as most mingw-w64 projects build one: libstdc++ linked
// dynamically and a shared library of the project's own, neither listed for
// the pack.
#include <iostream>
#include <string>

extern "C" __declspec(dllimport) int helper_value();

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t**) {
    const std::string text = "cxx greeter: helper says " + std::to_string(helper_value());
    std::cout << text << std::endl;
    return argc;
}

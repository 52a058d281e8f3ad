// A shared library of the consumer project that its C++ greeter needs.
extern "C" __declspec(dllexport) int helper_value() { return 7; }

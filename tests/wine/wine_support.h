// Running the real Windows programs under Wine from the host tests. Files
// and host commands come from the tests' support library.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/host_program.h"

namespace wine {

namespace fs = std::filesystem;

struct result {
    int wine_status = -1;            // the Linux status of `wine` (only 8 bits survive), 128 + a signal
    std::optional<uint32_t> status;  // the full 32-bit status, as the harness saw it
    std::string out;                 // the program's standard output, bytes as written
    std::string err;                 // its standard error
};

struct options {
    std::map<std::string, std::string> env;  // set on the Windows side before the start
    std::vector<std::string> unset;
    std::string cwd;      // a Windows path
    std::string cmdline;  // a raw command line (argument 0 as typed); empty: built from the arguments
    std::u16string cmdline_units;  // the same as UTF-16 units, exact whatever the locale; used when not empty
    std::string app;      // the application name, with a raw command line
    fs::path host_cwd;    // the current directory of Wine itself (CreateProcessW searches it for a bare name)
    bool sealed = false;  // the program's process object gets an empty DACL: no other process may open it
    bool no_std_handles = false;  // the program starts with no standard handles, as from the desktop
    bool no_display = false;      // Wine runs without DISPLAY (nor WAYLAND_DISPLAY): no window can appear
    // Set: the program's standard handles are pipes of the harness's, this
    // the input it reads; what it writes arrives in `out` and `err`.
    std::optional<std::string> piped_input;
    std::string wine_debug = "-all";  // WINEDEBUG: Wine's traces go to the standard error
    // Set: the harness runs the program on a terminal of its own (`script`;
    // all of its output then comes in `out`) and sends it CTRL_C_EVENT once
    // the file of this Windows path exists.
    std::string ctrl_c_when_file;
    // Set: the harness terminates the program (a launcher) once the file of
    // this Windows path holds the application's process id, and says in
    // `out` whether the application's process ended after it.
    std::string terminate_when_file;
    int timeout_seconds = 120;
};

// A run in the background.
struct started {
    tovras_test::started_program wine;
    std::string status_name;  // the harness's status file; empty without the harness
    std::string cmdline_name;  // the file of its child's command line, when the units gave it
};

// The build's Windows programs and the tests' own work folder.
fs::path windows_dir();
fs::path source_dir();
fs::path harness();
// A fresh, empty folder for the running test, kept afterwards.
fs::path test_dir();

// Z:\... for a host path.
std::string windows_path(const fs::path& path);

// `wine program args...` with standard input from /dev/null.
result run(const fs::path& program, const std::vector<std::string>& arguments);
// The same in the background; finish() waits for it.
started start(const fs::path& program, const std::vector<std::string>& arguments);
// The program started by the harness, which reports its 32-bit status.
result run_harnessed(const fs::path& program, const std::vector<std::string>& arguments, const options& how = {});

// The same, in the background; finish() waits for it and collects the result.
started start_harnessed(const fs::path& program, const std::vector<std::string>& arguments, const options& how = {});
result finish(started& run);
// Waits until the background run's standard output holds `text`; answers that output.
std::string wait_for_output(const started& run, const std::string& text, int seconds = 60);

// UTF-16 units as four hexadecimal digits each, as the tests' program's
// report writes them; and back.
std::string hex_units(const std::u16string& units);
std::u16string units_of_hex(const std::string& hex);

// A launcher that carries the archive file, placed by windres at link time.
fs::path link_launcher(const fs::path& archive, const fs::path& output);

}  // namespace wine

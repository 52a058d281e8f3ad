// Running the real Windows programs under Wine from the host tests.
#include "tests/wine/wine_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/scratch.h"

// Turns a test's request into a `wine` command line, starts it in the background and later
// collects its output and status. With the harness in between, the full 32-bit status comes back
// through a file, whose name travels in `started` from start_harnessed to finish; a plain start
// leaves that name empty and the result has no such status. A started run is meant to be passed to
// finish, which waits for it and deletes these files. Failed starts and timeouts are recorded as
// test failures and do not throw here.
extern char** environ;

namespace wine {

fs::path windows_dir() { return TOVRAS_WINDOWS_DIR; }
fs::path source_dir() { return TOVRAS_SOURCE_DIR; }
fs::path harness() { return windows_dir() / "tests" / "harness" / "tovras-harness.exe"; }

fs::path test_dir() { return tovras_test::fresh_test_dir(TOVRAS_WORK_DIR); }

// Wine maps drive Z: to the host's root by default, so /work/a/../b becomes Z:\work\b. The path is
// tidied as text only: it need not exist, and symbolic links in it are not resolved.
std::string windows_path(const fs::path& path) {
    std::string text = "Z:" + fs::absolute(path).lexically_normal().string();
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

// The Wine settings of every run: the tests' own prefix, no debug output
// unless `wine_debug` asks for some; without a display when `no_display`.
static std::vector<std::string> wine_environment(bool no_display = false, const std::string& wine_debug = "-all") {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // Inherited values are dropped because others are appended below. With two entries of one
        // name, a lookup could find the old one.
        if (entry.rfind("WINEPREFIX=", 0) == 0 || entry.rfind("WINEDEBUG=", 0) == 0) continue;
        if (no_display && (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0)) continue;
        env.push_back(entry);
    }
    // This reads the test process's own environment, so a prefix set by the caller still counts
    // although its entry was filtered out above.
    const char* prefix = std::getenv("WINEPREFIX");
    env.push_back(std::string("WINEPREFIX=") + (prefix && *prefix ? prefix : TOVRAS_WINE_PREFIX));
    env.push_back("WINEDEBUG=" + wine_debug);
    return env;
}

static started spawn_wine(const std::vector<std::string>& arguments, int timeout_seconds, const fs::path& cwd,
                          bool no_display = false, const std::string& wine_debug = "-all") {
    std::vector<std::string> argv = {"wine"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    started run;
    run.wine = tovras_test::start_program(argv, {wine_environment(no_display, wine_debug), cwd, timeout_seconds});
    // ADD_FAILURE marks the test as failed without leaving this function, so the caller still gets
    // a `started` whose pid is negative.
    if (run.wine.pid < 0) ADD_FAILURE() << "cannot start wine";
    return run;
}

// The status file is read only after the program has ended, and then deleted, so a second call for
// the same run would find no status.
result finish(started& run) {
    const int timeout_seconds = run.wine.timeout_seconds;
    tovras_test::run_result ran = tovras_test::finish_program(run.wine);
    if (ran.timed_out) ADD_FAILURE() << "wine did not end within " << timeout_seconds << " s";
    result outcome;
    outcome.wine_status = ran.status;
    outcome.out = std::move(ran.out);
    outcome.err = std::move(ran.err);
    if (!run.status_name.empty()) {
        std::string status_text = tovras_test::read_file(run.status_name);
        fs::remove(run.status_name);
        // The text is hexadecimal: "c0000005" becomes 3221225477, which the 8 bits of a Linux exit
        // status could not carry. An empty text leaves the status without a value, which is how
        // tests notice that the harness reported nothing.
        if (!status_text.empty()) outcome.status = static_cast<uint32_t>(std::stoul(status_text, nullptr, 16));
    }
    if (!run.cmdline_name.empty()) fs::remove(run.cmdline_name);
    return outcome;
}

// Reads the whole output file again about every 20 ms. The text is looked for before the deadline
// is checked, so even a wait of 0 seconds reads once. A program that ends early is not noticed:
// the wait then lasts until the deadline and returns what was written.
std::string wait_for_output(const started& run, const std::string& text, int seconds) {
    // The steady clock keeps the wait right when the system time is changed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        std::string out = tovras_test::read_file(run.wine.out_file);
        if (out.find(text) != std::string::npos) return out;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "no '" << text << "' in the output within " << seconds << " s: " << out;
            return out;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

started start(const fs::path& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {program.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return spawn_wine(all, 120, {});
}

result run(const fs::path& program, const std::vector<std::string>& arguments) {
    started run = start(program, arguments);
    return finish(run);
}

// `wine` with the arguments under `script`: Wine delivers console events only
// to programs on a console whose input is a terminal.
static started spawn_wine_on_terminal(const std::vector<std::string>& arguments, int timeout_seconds,
                                      const fs::path& cwd) {
    std::string command = "wine";
    // `script` takes the command as one string for a shell, so each argument is quoted to arrive
    // unchanged, with its spaces and backslashes.
    for (const std::string& argument : arguments) {
        command += ' ';
        command += tovras_test::shell_quoted(argument);
    }
    started run;
    // The option e makes `script` return the status of the command, q silences its own messages,
    // and /dev/null takes the transcript it would otherwise save.
    run.wine = tovras_test::start_program({"script", "-qec", command, "/dev/null"},
                                          {wine_environment(), cwd, timeout_seconds});
    if (run.wine.pid < 0) ADD_FAILURE() << "cannot start script";
    return run;
}

// The highest four bits come first: the unit 0x00e9 gives "00e9".
std::string hex_units(const std::u16string& units) {
    std::string hex;
    for (char16_t unit : units)
        for (int shift = 12; shift >= 0; shift -= 4) hex += "0123456789abcdef"[(unit >> shift) & 15];
    return hex;
}

std::u16string units_of_hex(const std::string& hex) {
    std::u16string units;
    // Adding to `at` rather than subtracting from the size keeps an empty string from wrapping
    // round. An incomplete group at the end is ignored.
    for (size_t at = 0; at + 4 <= hex.size(); at += 4)
        units += static_cast<char16_t>(std::stoul(hex.substr(at, 4), nullptr, 16));
    return units;
}

started start_harnessed(const fs::path& program, const std::vector<std::string>& arguments, const options& how) {
    fs::create_directories(TOVRAS_WORK_DIR);
    // The counter separates runs within one test process, and the process id separates test
    // processes that share the work folder.
    static std::atomic<int> serial{0};
    fs::path status_file = fs::path(TOVRAS_WORK_DIR) /
                           ("status-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
    // Process ids are reused, so an old file of this name could otherwise be read as the status of
    // this run.
    fs::remove(status_file);
    const bool ctrl_c = !how.ctrl_c_when_file.empty();
    const bool terminate = !how.terminate_when_file.empty();
    std::vector<std::string> all = {harness().string(), ctrl_c ? "ctrlc" : terminate ? "terminate" : "run",
                                    "--status", windows_path(status_file)};
    if (ctrl_c) all.push_back("--when-file"), all.push_back(how.ctrl_c_when_file);
    if (terminate) all.push_back("--when-file"), all.push_back(how.terminate_when_file);
    // An empty string still asks for pipes, with empty input; only an unset option leaves them
    // out.
    if (how.piped_input) all.push_back("--pipes"), all.push_back(*how.piped_input);
    for (const auto& [name, value] : how.env) all.push_back("--env"), all.push_back(name + "=" + value);
    for (const std::string& name : how.unset) all.push_back("--unset"), all.push_back(name);
    if (!how.cwd.empty()) all.push_back("--cwd"), all.push_back(how.cwd);
    if (!how.app.empty()) all.push_back("--app"), all.push_back(how.app);
    if (how.sealed) all.push_back("--sealed");
    if (how.no_std_handles) all.push_back("--no-std-handles");
    fs::path cmdline_file;
    // The exact units win over the text form, and either one replaces the program and arguments
    // passed to this function.
    if (!how.cmdline_units.empty()) {
        cmdline_file = status_file;
        cmdline_file += ".cmdline";
        std::string bytes;
        // Each unit is written low byte first, as Windows stores UTF-16: 0x00e9 becomes the bytes
        // e9 00. Going through a file avoids the conversion that host arguments undergo.
        for (char16_t unit : how.cmdline_units) bytes += static_cast<char>(unit & 0xff), bytes += static_cast<char>(unit >> 8);
        tovras_test::write_file(cmdline_file, bytes);
        all.push_back("--cmdline-file");
        all.push_back(windows_path(cmdline_file));
    } else if (!how.cmdline.empty()) {
        all.push_back("--cmdline");
        all.push_back(how.cmdline);
    } else {
        // The separator keeps options meant for the program apart from those of the harness.
        all.push_back("--");
        all.push_back(windows_path(program));
        all.insert(all.end(), arguments.begin(), arguments.end());
    }
    // A run on the terminal uses the defaults of wine_environment, so no_display and wine_debug
    // apply to the other branch only.
    started run = ctrl_c ? spawn_wine_on_terminal(all, how.timeout_seconds, how.host_cwd)
                         : spawn_wine(all, how.timeout_seconds, how.host_cwd, how.no_display, how.wine_debug);
    run.status_name = status_file.string();
    // Without a command line file the path is empty, and finish then has nothing to delete.
    run.cmdline_name = cmdline_file.string();
    return run;
}

result run_harnessed(const fs::path& program, const std::vector<std::string>& arguments, const options& how) {
    started run = start_harnessed(program, arguments, how);
    return finish(run);
}

fs::path link_launcher(const fs::path& archive, const fs::path& output) {
    int status = 0;
    std::string text = tovras_test::command_output(
        tovras_test::shell_quoted((windows_dir() / "make-test-launcher.sh").string()) + " " +
            tovras_test::shell_quoted(fs::absolute(archive).string()) + " " + tovras_test::shell_quoted(output.string()),
        &status);
    // EXPECT does not stop the test, so the output path is returned even when linking failed; the
    // script's output is shown with the failure.
    EXPECT_EQ(status, 0) << text;
    return output;
}

}  // namespace wine

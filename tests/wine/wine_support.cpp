// Running the real Windows programs under Wine from the host tests.
#include "tests/wine/wine_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace wine {

fs::path windows_dir() { return TOVRAS_WINDOWS_DIR; }
fs::path source_dir() { return TOVRAS_SOURCE_DIR; }
fs::path harness() { return windows_dir() / "tests" / "harness" / "tovras-harness.exe"; }

fs::path test_dir() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    fs::path dir = fs::path(TOVRAS_WORK_DIR) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string windows_path(const fs::path& path) {
    std::string text = "Z:" + fs::absolute(path).lexically_normal().string();
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string command_output(const std::string& command, int* status) {
    std::string text;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return text;
    char piece[4096];
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, pipe)) > 0) text.append(piece, n);
    int ended = pclose(pipe);
    if (status) *status = WIFEXITED(ended) ? WEXITSTATUS(ended) : -1;
    return text;
}

// The Wine settings of every run: the tests' own prefix, no debug output.
static std::vector<std::string> wine_environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("WINEPREFIX=", 0) == 0 || entry.rfind("WINEDEBUG=", 0) == 0) continue;
        env.push_back(entry);
    }
    const char* prefix = std::getenv("WINEPREFIX");
    env.push_back(std::string("WINEPREFIX=") + (prefix && *prefix ? prefix : TOVRAS_WINE_PREFIX));
    env.push_back("WINEDEBUG=-all");
    return env;
}

static started spawn_wine(const std::vector<std::string>& arguments, int timeout_seconds, const fs::path& cwd) {
    started run;
    run.timeout_seconds = timeout_seconds;
    char out_name[] = "/tmp/tovras-wine-out-XXXXXX";
    char err_name[] = "/tmp/tovras-wine-err-XXXXXX";
    int out_fd = mkstemp(out_name);
    int err_fd = mkstemp(err_name);
    run.out_name = out_name;
    run.err_name = err_name;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input stays open on /dev/null: Wine fails with a protocol error when it is closed.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> argv_storage = {"wine"};
    argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_storage = wine_environment();
    std::vector<char*> envp;
    for (std::string& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "wine", &actions, nullptr, argv.data(), envp.data()) == 0) run.pid = pid;
    else ADD_FAILURE() << "cannot start wine";
    posix_spawn_file_actions_destroy(&actions);
    close(out_fd);
    close(err_fd);
    return run;
}

result finish(started& run) {
    result outcome;
    if (run.pid > 0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.timeout_seconds);
        int ended = 0;
        for (;;) {
            if (waitpid(run.pid, &ended, WNOHANG) == run.pid) break;
            if (std::chrono::steady_clock::now() > deadline) {
                kill(run.pid, SIGKILL);
                waitpid(run.pid, &ended, 0);
                ADD_FAILURE() << "wine did not end within " << run.timeout_seconds << " s";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        outcome.wine_status = WIFEXITED(ended) ? WEXITSTATUS(ended) : -1;
        run.pid = -1;
    }
    outcome.out = read_file(run.out_name);
    outcome.err = read_file(run.err_name);
    unlink(run.out_name.c_str());
    unlink(run.err_name.c_str());
    if (!run.status_name.empty()) {
        std::string status_text = read_file(run.status_name);
        fs::remove(run.status_name);
        if (!status_text.empty()) outcome.status = static_cast<uint32_t>(std::stoul(status_text, nullptr, 16));
    }
    return outcome;
}

std::string wait_for_output(const started& run, const std::string& text, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        std::string out = read_file(run.out_name);
        if (out.find(text) != std::string::npos) return out;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "no '" << text << "' in the output within " << seconds << " s: " << out;
            return out;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

result run(const fs::path& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {program.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    started run = spawn_wine(all, 120, {});
    return finish(run);
}

started start_harnessed(const fs::path& program, const std::vector<std::string>& arguments, const options& how) {
    fs::create_directories(TOVRAS_WORK_DIR);
    static std::atomic<int> serial{0};
    fs::path status_file = fs::path(TOVRAS_WORK_DIR) /
                           ("status-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
    fs::remove(status_file);
    std::vector<std::string> all = {harness().string(), "run", "--status", windows_path(status_file)};
    for (const auto& [name, value] : how.env) all.push_back("--env"), all.push_back(name + "=" + value);
    for (const std::string& name : how.unset) all.push_back("--unset"), all.push_back(name);
    if (!how.cwd.empty()) all.push_back("--cwd"), all.push_back(how.cwd);
    if (!how.app.empty()) all.push_back("--app"), all.push_back(how.app);
    if (!how.cmdline.empty()) {
        all.push_back("--cmdline");
        all.push_back(how.cmdline);
    } else {
        all.push_back("--");
        all.push_back(windows_path(program));
        all.insert(all.end(), arguments.begin(), arguments.end());
    }
    started run = spawn_wine(all, how.timeout_seconds, how.host_cwd);
    run.status_name = status_file.string();
    return run;
}

result run_harnessed(const fs::path& program, const std::vector<std::string>& arguments, const options& how) {
    started run = start_harnessed(program, arguments, how);
    return finish(run);
}

fs::path link_launcher(const fs::path& archive, const fs::path& output) {
    int status = 0;
    std::string text = command_output("'" + (windows_dir() / "make-test-launcher.sh").string() + "' '" +
                                          fs::absolute(archive).string() + "' '" + output.string() + "'",
                                      &status);
    EXPECT_EQ(status, 0) << text;
    return output;
}

}  // namespace wine

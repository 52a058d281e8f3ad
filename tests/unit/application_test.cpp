// The entry into the application: the main library loaded from the folder
// the application runs from, its run_code handed the arguments, the
// process ended with its result, and the launcher's own hand-off of its mode
// gone before the application runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/application.h"
#include "payload/payload_state.h"
#include "platform/crt.h"
#include "state/arguments.h"
#include "tests/unit/fake_run.h"

namespace {

using namespace tovras_test;

const std::u16string target = u"C:\\Users\\user1\\AppData\\Local\\Temp\\onefile_700_133537590000000000";
const std::u16string main_library = target + u"\\app.dll";

int32_t run_code_result;
int32_t seen_argc;
char16_t** seen_argv;
bool saw_mode_hand_off;

int32_t fake_run_code(int32_t argc, char16_t** argv) {
    seen_argc = argc;
    seen_argv = argv;
    saw_mode_hand_off = world().environment.count(u"TOVRAS_ONEFILE_PER_RUN") != 0;
    return run_code_result;
}

void set_up_nested_instance() {
    std::copy(main_library.begin(), main_library.end() + 1, payload_state.main_entry_path);
    set_arguments({u"C:\\Tools\\app.exe", u"x", u"", u"y z"});
    launcher_argc = crt_argc();
    launcher_argv = crt_argv();
    seen_argc = -1;
    seen_argv = nullptr;
}

// Every call but the runtime's conversions that widen a variable's name.
std::vector<std::string> calls_but_widening() {
    std::vector<std::string> calls;
    for (const std::string& call : world().calls)
        if (call.rfind("mbstowcs(", 0) != 0) calls.push_back(call);
    return calls;
}

fake_outcome run_library_entry() {
    return run_on_fake_world([]() -> int32_t { enter_application(target.c_str()); });
}

TEST(library_entry, hands_argc_and_argv_to_run_code_and_ends_with_its_result) {
    for (int32_t result : {0, 300, static_cast<int32_t>(0x80000005)}) {
        SCOPED_TRACE(result);
        reset_world();
        set_up_nested_instance();
        world().libraries[main_library].exports["run_code"] = reinterpret_cast<os_proc>(&fake_run_code);
        run_code_result = result;
        // A cache-mode image's fallback handed its mode to this instance.
        world().environment[u"TOVRAS_ONEFILE_PER_RUN"] = u"1";

        fake_outcome outcome = run_library_entry();

        EXPECT_TRUE(outcome.exited);
        EXPECT_FALSE(outcome.quick);  // the runtime's normal exit, as when the entry point returns
        EXPECT_EQ(outcome.status, result);
        EXPECT_EQ(seen_argc, 4);
        EXPECT_EQ(seen_argv, launcher_argv);  // the runtime's own vector, unchanged
        EXPECT_FALSE(saw_mode_hand_off);  // the launcher's own, never the application's
        EXPECT_EQ(calls_but_widening(),
                  (std::vector<std::string>{"SetEnvironmentVariableW(TOVRAS_ONEFILE_PER_RUN, (none))",
                                            "GetModuleHandleA(Kernel32.dll)", "GetProcAddress(module, AddDllDirectory)",
                                            "AddDllDirectory(" + utf8(target) + ")",
                                            "LoadLibraryExW(" + utf8(main_library) + ", 0x8)",
                                            "GetProcAddress(module, run_code)", "run_code(4)",
                                            "exit(" + std::to_string(result) + ")"}));
        EXPECT_EQ(outcome.stdout_text + outcome.stderr_text, "");
    }
}

// Vista, and 7 without KB2533623, have no AddDllDirectory: the altered
// search path alone finds the libraries beside the main library.
TEST(library_entry, without_add_dll_directory_loads_the_library_by_the_altered_search_path_alone) {
    set_up_nested_instance();
    world().has_add_dll_directory = false;
    world().libraries[main_library].exports["run_code"] = reinterpret_cast<os_proc>(&fake_run_code);
    run_code_result = 7;
    fake_outcome outcome = run_library_entry();
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 7);
    EXPECT_TRUE(calls_named("AddDllDirectory").empty());
    EXPECT_TRUE(world().dll_directories.empty());
    EXPECT_EQ(calls_named("LoadLibraryExW"),
              std::vector<std::string>{"LoadLibraryExW(" + utf8(main_library) + ", 0x8)"});
}

TEST(library_entry, a_library_that_does_not_load_is_the_library_load_failure) {
    set_up_nested_instance();  // and no library at main_entry_path
    fake_outcome outcome = run_library_entry();
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.stderr_text, "Error, load DLL. ([Error 126] The specified module could not be found.)\n");
    EXPECT_EQ(outcome.stdout_text, "");
    EXPECT_EQ(calls_named("GetProcAddress"), std::vector<std::string>{"GetProcAddress(module, AddDllDirectory)"})
        << "run_code is never looked for";
}

TEST(library_entry, a_library_without_run_code_is_the_entry_point_failure) {
    set_up_nested_instance();
    world().libraries[main_library].exports["RunCode"] = reinterpret_cast<os_proc>(&fake_run_code);
    fake_outcome outcome = run_library_entry();
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.stdout_text, "Error, DLL entry point not found.\n");
    EXPECT_EQ(outcome.stderr_text, "");
    EXPECT_EQ(seen_argv, nullptr);
    EXPECT_TRUE(calls_named("run_code").empty());
}

}  // namespace

// The entry into the application: the main library loaded from the folder
// the application runs from, with the search of later loads switched to the
// application's own folders and System32 where the system can, its run_code
// handed the arguments, the process ended with its result, and the
// launcher's own hand-off of its mode gone before the application runs.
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

void set_up_nested_instance(const std::u16string& library = main_library) {
    std::copy(library.begin(), library.end() + 1, payload_state.main_entry_path);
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
                                            "GetProcAddress(module, SetDefaultDllDirectories)",
                                            "AddDllDirectory(" + utf8(target) + ")",
                                            "SetDefaultDllDirectories(0xc00)",
                                            "LoadLibraryExW(" + utf8(main_library) + ", 0xd00)",
                                            "GetProcAddress(module, run_code)", "run_code(4)",
                                            "exit(" + std::to_string(result) + ")"}));
        EXPECT_EQ(outcome.stdout_text + outcome.stderr_text, "");
    }
}

// The directories are added before the defaults change, the defaults before
// the main library loads: its own imports and every later load by a bare
// name search the application's folders and System32 alone (user
// directories 0x400, System32 0x800), the main library's own folder first
// for its imports (0x100), never with the altered search path (0x8), which
// the system refuses beside those flags.
TEST(library_entry, switches_the_search_to_the_applications_folders_before_loading_the_main_library) {
    struct main_case {
        const char* name;
        std::u16string library;
        std::vector<std::u16string> added;
    };
    const std::vector<main_case> cases = {
        {"at_the_root", main_library, {target}},
        {"in_a_sub_folder", target + u"\\bin\\app.dll", {target, target + u"\\bin"}},
        {"two_folders_down", target + u"\\bin\\x64\\app.dll", {target, target + u"\\bin\\x64"}},
    };
    for (const main_case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_world();
        set_up_nested_instance(c.library);
        world().libraries[c.library].exports["run_code"] = reinterpret_cast<os_proc>(&fake_run_code);
        run_code_result = 5;
        fake_outcome outcome = run_library_entry();
        EXPECT_EQ(outcome.status, 5) << outcome.stderr_text;
        std::vector<std::string> expected;
        for (const std::u16string& dir : c.added) expected.push_back("AddDllDirectory(" + utf8(dir) + ")");
        expected.push_back("SetDefaultDllDirectories(0xc00)");
        expected.push_back("LoadLibraryExW(" + utf8(c.library) + ", 0xd00)");
        std::vector<std::string> seen;
        for (const std::string& call : world().calls)
            if (call.rfind("AddDllDirectory(", 0) == 0 || call.rfind("SetDefaultDllDirectories(", 0) == 0 ||
                call.rfind("LoadLibraryExW(", 0) == 0)
                seen.push_back(call);
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(world().dll_directories, c.added);
        EXPECT_EQ(world().default_dll_directories, 0xc00u);
    }
}

// Vista has neither AddDllDirectory nor SetDefaultDllDirectories; nor has 7
// without KB2533623, which brought both. Without the defaults nothing stands
// in for them: the load is the one the launcher always made, the altered
// search path finding the libraries beside the main library, and only the
// application's folder added where AddDllDirectory exists, even for a main
// library in a sub-folder.
TEST(library_entry, without_set_default_dll_directories_loads_by_the_altered_search_path_as_before) {
    struct kernel_case {
        const char* name;
        bool has_add_dll_directory;
        std::vector<std::string> calls;
    };
    const std::u16string in_sub_folder = target + u"\\bin\\app.dll";
    const std::vector<kernel_case> cases = {
        {"neither_call", false,
         {"GetModuleHandleA(Kernel32.dll)", "GetProcAddress(module, AddDllDirectory)",
          "LoadLibraryExW(" + utf8(in_sub_folder) + ", 0x8)"}},
        {"add_dll_directory_alone", true,
         {"GetModuleHandleA(Kernel32.dll)", "GetProcAddress(module, AddDllDirectory)",
          "GetProcAddress(module, SetDefaultDllDirectories)", "AddDllDirectory(" + utf8(target) + ")",
          "LoadLibraryExW(" + utf8(in_sub_folder) + ", 0x8)"}},
    };
    for (const kernel_case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_world();
        set_up_nested_instance(in_sub_folder);
        world().has_add_dll_directory = c.has_add_dll_directory;
        world().has_set_default_dll_directories = false;
        world().libraries[in_sub_folder].exports["run_code"] = reinterpret_cast<os_proc>(&fake_run_code);
        run_code_result = 7;
        fake_outcome outcome = run_library_entry();
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.status, 7);
        std::vector<std::string> calls = calls_but_widening();
        ASSERT_GE(calls.size(), 1u + c.calls.size());
        EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.begin() + 1 + c.calls.size()), c.calls);
        EXPECT_EQ(world().default_dll_directories, 0u);
    }
}

// A refused call leaves the whole run on the standard order, as a system
// without the defaults has it: a refused directory before the defaults
// change (defaults without it would find none of the application's own
// libraries), a refused change before the main library loads with the
// search flags (its imports would be looked for in one place, its later
// libraries in another). The application runs all the same.
TEST(library_entry, a_refused_call_leaves_the_run_on_the_standard_order) {
    struct refusal_case {
        const char* name;
        const char* call;
        int nth;
        std::vector<std::u16string> added;
    };
    const std::u16string in_sub_folder = target + u"\\bin\\app.dll";
    const std::vector<refusal_case> cases = {
        {"the_applications_folder", "AddDllDirectory", 1, {}},
        {"the_main_librarys_folder", "AddDllDirectory", 2, {target}},
        {"the_defaults", "SetDefaultDllDirectories", 1, {target, target + u"\\bin"}},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_world();
        set_up_nested_instance(in_sub_folder);
        world().libraries[in_sub_folder].exports["run_code"] = reinterpret_cast<os_proc>(&fake_run_code);
        run_code_result = 3;
        fail_call(c.call, c.nth, 87 /* ERROR_INVALID_PARAMETER */);
        fake_outcome outcome = run_library_entry();
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.status, 3);
        EXPECT_EQ(outcome.stdout_text + outcome.stderr_text, "");
        EXPECT_EQ(world().dll_directories, c.added);
        EXPECT_EQ(world().default_dll_directories, 0u);
        EXPECT_EQ(calls_named("SetDefaultDllDirectories").size(), std::string(c.call) == "AddDllDirectory" ? 0u : 1u)
            << "the defaults change only once every folder is added";
        EXPECT_EQ(calls_named("LoadLibraryExW"),
                  std::vector<std::string>{"LoadLibraryExW(" + utf8(in_sub_folder) + ", 0x8)"});
    }
}

TEST(library_entry, a_library_that_does_not_load_is_the_library_load_failure) {
    set_up_nested_instance();  // and no library at main_entry_path
    fake_outcome outcome = run_library_entry();
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.stderr_text, "Error, load DLL. ([Error 126] The specified module could not be found.)\n");
    EXPECT_EQ(outcome.stdout_text, "");
    EXPECT_EQ(calls_named("GetProcAddress"),
              (std::vector<std::string>{"GetProcAddress(module, AddDllDirectory)",
                                        "GetProcAddress(module, SetDefaultDllDirectories)"}))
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

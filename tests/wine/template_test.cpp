// The template launchers as they ship, the windowed one and the console
// one, and a launcher whose archive has the wrong signature, under Wine: the
// exact Header failure, and images that import only system DLLs, carry
// their manifest and icon, and differ in their subsystem alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "tests/support/archive_builder.h"
#include "tests/support/files.h"
#include "tests/support/host_program.h"
#include "tests/support/label_name.h"
#include "tests/wine/wine_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tovras_test;

const char header_failure[] = "Error, couldn't find attached data header.\r\n";

struct template_case {
    const char* label;
    const char* file;       // in the Windows build's folder
    const char* subsystem;  // as objdump -p shows it
};

void PrintTo(const template_case& c, std::ostream* os) { *os << c.label; }

fs::path template_file(const template_case& c) { return wine::windows_dir() / c.file; }

const template_case windowed = {"windowed", "tovras-launcher.exe", "Subsystem\t\t00000002\t(Windows GUI)"};
const template_case console = {"console", "tovras-launcher-console.exe", "Subsystem\t\t00000003\t(Windows CUI)"};

class template_launcher : public ::testing::TestWithParam<template_case> {};

TEST_P(template_launcher, without_an_archive_fails_with_the_header_failure) {
    wine::result ran = wine::run_harnessed(template_file(GetParam()), {});
    ASSERT_TRUE(ran.status.has_value()) << ran.err;
    EXPECT_EQ(*ran.status, 2u);
    EXPECT_EQ(ran.out, header_failure);
    EXPECT_EQ(ran.err, "");
}

TEST_P(template_launcher, has_its_subsystem_and_imports_only_kernel32_and_msvcrt) {
    int status = 0;
    std::string dump = command_output("x86_64-w64-mingw32-objdump -p '" + template_file(GetParam()).string() + "'",
                                      &status);
    ASSERT_EQ(status, 0) << dump;
    EXPECT_NE(dump.find(std::string(GetParam().subsystem) + "\n"), std::string::npos) << dump;
    std::vector<std::string> imports;
    for (size_t at = dump.find("DLL Name: "); at != std::string::npos; at = dump.find("DLL Name: ", at + 1))
        imports.push_back(dump.substr(at + 10, dump.find('\n', at) - at - 10));
    ASSERT_FALSE(imports.empty());
    // user32 and shell32 are loaded at their first use, and the security calls bound from kernelbase
    // (ADVAPI32 before Windows 8), never imported: their start-up would cost every run, the child's too.
    const std::vector<std::string> system_dlls = {"KERNEL32.dll", "msvcrt.dll"};
    for (const std::string& dll : imports)
        EXPECT_NE(std::find(system_dlls.begin(), system_dlls.end(), dll), system_dlls.end())
            << dll << " is not a system DLL the launcher imports";
}

// Every function the templates import, reviewed once against the
// platform's documentation of its minimum version: each is in the kernel32
// and msvcrt of Windows Vista x64 without updates, since the loader refuses
// to start an image with one import it cannot find. Most date from Windows
// 2000 or XP; those from Vista are marked. A function newer than Vista
// (AddDllDirectory, SetDefaultDllDirectories) is looked up at run time
// instead; so are the security calls (platform/win32/security_calls.h),
// from kernelbase or else from ADVAPI32, where Vista has each of them.
const std::map<std::string, std::set<std::string>>& reviewed_imports() {
    static const std::map<std::string, std::set<std::string>> imports = {
        {"KERNEL32.dll",
         {"AcquireSRWLockExclusive" /* Vista */, "AddVectoredExceptionHandler", "AssignProcessToJobObject", "CloseHandle", "CreateDirectoryW",
          "CreateEventA", "CreateFileW", "CreateJobObjectW", "CreateMutexW", "CreateProcessW", "CreateSemaphoreA", "CreateThread",
          "CreateToolhelp32Snapshot", "DeleteCriticalSection", "DeleteFileW", "DuplicateHandle",
          "EnterCriticalSection", "FindClose", "FindFirstFileExW", "FindNextFileW", "FindResourceA", "FormatMessageA", "FreeLibrary",
          "GetCommandLineW", "GetCurrentProcess", "GetCurrentProcessId", "GetCurrentThread", "GetCurrentThreadId",
          "GetEnvironmentVariableW", "GetDiskFreeSpaceExW", "GetExitCodeProcess", "GetExitCodeThread", "GetFileAttributesW",
          "GetFileInformationByHandle", "GetFileInformationByHandleEx" /* Vista */, "GetFileSizeEx", "GetFileTime", "GetHandleInformation", "GetLastError", "GetModuleFileNameW",
          "GetModuleHandleA", "GetModuleHandleW", "GetProcAddress", "GetProcessAffinityMask", "GetProcessTimes", "GetShortPathNameW",
          "GetStartupInfoW", "GetStdHandle", "GetSystemTimeAsFileTime", "GetTempPathW", "GetThreadContext",
          "GetThreadPriority", "GetTickCount64" /* Vista */, "InitializeCriticalSection", "IsDBCSLeadByteEx",
          "IsDebuggerPresent", "LeaveCriticalSection", "LoadLibraryA", "LoadLibraryExW", "LoadLibraryW", "LoadResource", "LocalAlloc", "LocalFree",
          "LockResource", "Module32FirstW", "Module32NextW", "MoveFileExW", "MultiByteToWideChar", "OpenProcess", "OutputDebugStringA",
          "Process32FirstW", "Process32NextW", "QueryFullProcessImageNameW" /* Vista */, "RaiseException", "ReadFile",
          "ReleaseMutex", "ReleaseSRWLockExclusive" /* Vista */, "ReleaseSemaphore", "RemoveDirectoryW",
          "RemoveVectoredExceptionHandler", "ResetEvent", "ResumeThread", "RtlCaptureContext",
          "RtlLookupFunctionEntry", "RtlUnwindEx", "RtlVirtualUnwind", "SetConsoleCtrlHandler",
          "SetEnvironmentVariableW", "SetEvent", "SetFileAttributesW", "SetInformationJobObject", "SetFileInformationByHandle" /* Vista */, "SetFileTime", "SetLastError",
          "SetProcessAffinityMask", "SetThreadContext", "SetThreadPriority", "SetUnhandledExceptionFilter",
          "SizeofResource", "Sleep", "SuspendThread", "TerminateProcess", "TlsAlloc", "TlsGetValue", "TlsSetValue",
          "TryEnterCriticalSection", "VirtualProtect", "VirtualQuery", "WaitForMultipleObjects",
          "WaitForSingleObject", "WideCharToMultiByte", "WriteFile", "__C_specific_handler"}},
        // The C runtime of Windows itself, as mingw-w64 links it.
        {"msvcrt.dll",
         {"___lc_codepage_func", "___mb_cur_max_func", "__argc", "__iob_func", "__set_app_type", "__setusermatherr",
          "__wargv", "__wgetmainargs", "__winitenv", "_amsg_exit", "_beginthreadex", "_cexit", "_commode",
          "_endthreadex", "_errno", "_exit", "_fmode", "_initterm", "_onexit", "_setjmp", "_strdup", "_ultoa",
          "_wcmdln", "_wcsdup", "_wcsicmp", "abort", "calloc", "exit", "fprintf", "fputc", "fputs", "fputwc", "free",
          "fwprintf", "fwrite", "iswdigit", "localeconv", "longjmp", "malloc", "mbstowcs", "memcpy", "memmove",
          "memset", "printf", "realloc", "signal", "strcmp", "strerror", "strlen", "strncmp", "vfprintf", "wcslen",
          "wcstoul"}},
    };
    return imports;
}

TEST_P(template_launcher, imports_only_functions_that_vista_has) {
    int status = 0;
    std::string dump = command_output("x86_64-w64-mingw32-objdump -p '" + template_file(GetParam()).string() + "'",
                                      &status);
    ASSERT_EQ(status, 0) << dump;
    // The import tables: "DLL Name: X" lines, each followed by its "\tRVA\t HINT NAME" rows.
    std::istringstream lines(dump);
    std::string line, dll;
    size_t imported = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("\tDLL Name: ", 0) == 0) {
            dll = line.substr(11);
            continue;
        }
        std::istringstream row(line);
        std::string rva, hint, name;
        if (dll.empty() || line.empty() || line[0] != '\t' || !(row >> rva >> hint >> name) ||
            rva.find_first_not_of("0123456789abcdef") != std::string::npos ||
            hint.find_first_not_of("0123456789") != std::string::npos)
            continue;
        ++imported;
        const auto reviewed = reviewed_imports().find(dll);
        EXPECT_TRUE(reviewed != reviewed_imports().end() && reviewed->second.count(name) != 0)
            << dll << " " << name << " is imported but not reviewed against Vista's " << dll;
    }
    EXPECT_GT(imported, 100u) << dump;
}

TEST_P(template_launcher, carries_its_manifest_and_icon) {
    const fs::path exe = template_file(GetParam());
    std::string listing = command_output("wrestool -l '" + exe.string() + "'");
    EXPECT_NE(listing.find("--type=24 --name=1 "), std::string::npos) << listing;
    EXPECT_NE(listing.find("type=group_icon"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("--type=" + std::to_string(archive_resource_type) + " "), std::string::npos)
        << "the template carries no archive";

    fs::path dir = wine::test_dir();
    // The icon group: a 6-byte header, then 14 bytes an image whose first byte is the width (0 for 256).
    command_output("wrestool -x --raw -t 14 '" + exe.string() + "' -o '" + (dir / "group.bin").string() + "'");
    std::string group = read_file(dir / "group.bin");
    ASSERT_GE(group.size(), 6u) << listing;
    std::vector<int> widths;
    size_t count = static_cast<unsigned char>(group[4]) | static_cast<unsigned char>(group[5]) << 8;
    for (size_t i = 0; i < count && 6 + 14 * i < group.size(); ++i) {
        int width = static_cast<unsigned char>(group[6 + 14 * i]);
        widths.push_back(width == 0 ? 256 : width);
    }
    std::sort(widths.begin(), widths.end());
    EXPECT_EQ(widths, (std::vector<int>{16, 32, 48, 256}));

    command_output("wrestool -x --raw -t 24 -n 1 '" + exe.string() + "' -o '" + (dir / "manifest.xml").string() + "'");
    EXPECT_EQ(read_file(dir / "manifest.xml"), read_file(wine::source_dir() / "resources/tovras.manifest"));
}

INSTANTIATE_TEST_SUITE_P(templates, template_launcher, ::testing::Values(windowed, console), label_name());

// Answers the raw bytes of every resource of `exe` but the version, by
// type and name as wrestool lists them.
std::map<std::string, std::string> resources_of(const fs::path& exe, const fs::path& dir) {
    std::map<std::string, std::string> found;
    std::string listing = command_output("wrestool -l '" + exe.string() + "'");
    size_t n = 0;
    for (size_t at = listing.find("--type="); at != std::string::npos; at = listing.find("\n--type=", at + 1)) {
        if (listing[at] == '\n') ++at;
        const std::string line = listing.substr(at, listing.find('\n', at) - at);
        const std::string selector = line.substr(0, line.find(" ["));  // --type=T --name=N --language=L
        const fs::path out = dir / ("resource" + std::to_string(n++));
        command_output("wrestool -x --raw " + selector + " '" + exe.string() + "' -o '" + out.string() + "'");
        found[selector] = read_file(out);
    }
    return found;
}

TEST(template_launchers, carry_identical_resources) {
    fs::path dir = wine::test_dir();
    fs::create_directories(dir / "windowed");
    fs::create_directories(dir / "console");
    const auto from_windowed = resources_of(template_file(windowed), dir / "windowed");
    const auto from_console = resources_of(template_file(console), dir / "console");
    ASSERT_GE(from_windowed.size(), 6u) << "a manifest, an icon group and its four images";
    EXPECT_EQ(from_windowed, from_console);
}

TEST(linked_launcher, with_a_wrong_signature_fails_with_the_header_failure) {
    fs::path dir = wine::test_dir();
    // A real frame (one empty raw block) behind a signature with its last byte wrong.
    std::string resource = archive_resource(raw_block_frame(""), false);
    resource[archive_signature_size - 1] = 'X';
    write_file(dir / "archive.bin", resource);
    fs::path launcher = wine::link_launcher(dir / "archive.bin", dir / "wrong.exe");
    wine::result ran = wine::run_harnessed(launcher, {"x"});
    ASSERT_TRUE(ran.status.has_value()) << ran.err;
    EXPECT_EQ(*ran.status, 2u);
    EXPECT_EQ(ran.out, header_failure);
    EXPECT_EQ(ran.err, "");
}

}  // namespace

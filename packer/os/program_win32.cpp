// Only Win32-specific code: running a program for os_program.h.
#include "packer/os/os_program.h"

#include <windows.h>  // CreateProcessW, CreatePipe, ReadFile, WaitForSingleObject, GetExitCodeProcess, GetFileAttributesW

#include <cwchar>  // _wcsicmp

#include "archive/unicode.h"

static_assert(sizeof(wchar_t) == 2, "Windows command lines are UTF-16");

namespace tovras {

namespace {

// Appends `argument` to `line` quoted as the C runtime splits a command
// line: backslashes are literal unless they come before a quote.
void append_quoted(std::wstring& line, const std::wstring& argument) {
    if (!line.empty()) line += L' ';
    line += L'"';
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

std::wstring wide(const std::string& text) {
    std::u16string units;
    utf8_to_utf16(text, units);
    return std::wstring(units.begin(), units.end());
}

bool is_file(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Answers the file to run for `program` as the host finds one: a name with
// a folder (or a drive) as it is, a bare name in the folders of PATH alone,
// in order; never in the packer's own folder or the current one, where
// CreateProcessW's own search looks first. ".exe" is tried first unless
// the name ends with it, as CreateProcessW adds it. Answers "" for none.
std::wstring program_file(const std::wstring& program) {
    auto ends_with_exe = [](const std::wstring& name) {
        return name.size() >= 4 && _wcsicmp(name.c_str() + name.size() - 4, L".exe") == 0;
    };
    auto found = [&](const std::wstring& path) -> std::wstring {
        if (!ends_with_exe(path) && is_file(path + L".exe")) return path + L".exe";
        return is_file(path) ? path : std::wstring();
    };
    if (program.empty()) return {};
    if (program.find_first_of(L"\\/:") != std::wstring::npos) return found(program);
    const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring folders(size, L'\0');
    folders.resize(size == 0 ? 0 : GetEnvironmentVariableW(L"PATH", folders.data(), size));
    // Folders are separated by ';', except within quotes, which a folder
    // whose name has a ';' needs.
    std::wstring folder;
    bool quoted = false;
    for (size_t i = 0; i <= folders.size(); ++i) {
        const wchar_t c = i < folders.size() ? folders[i] : L';';
        if (c == L'"') {
            quoted = !quoted;
        } else if (c != L';' || quoted) {
            folder += c;
        } else if (!folder.empty()) {
            if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
            const std::wstring file = found(folder + program);
            if (!file.empty()) return file;
            folder.clear();
        }
    }
    return {};
}

std::string system_text(DWORD error) {
    wchar_t buffer[512];
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                   buffer, 512, nullptr);
    std::u16string units(reinterpret_cast<const char16_t*>(buffer), n);
    while (!units.empty() && (units.back() == u'\r' || units.back() == u'\n' || units.back() == u' ')) units.pop_back();
    return units.empty() ? "error " + std::to_string(error) : utf16_to_utf8(units);
}

}  // namespace

const char folder_list_separator = ';';

bool run_for_output(const std::string& program, const std::vector<std::string>& arguments, std::string& output,
                    std::string& why) {
    output.clear();
    const std::wstring file = program_file(wide(program));
    if (file.empty()) {
        why = "No such file or directory";  // the host's words, for the same case
        return false;
    }
    std::wstring line;
    append_quoted(line, wide(program));
    for (const std::string& argument : arguments) append_quoted(line, wide(argument));
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherited, 0)) {
        why = system_text(GetLastError());
        return false;
    }
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0,
                             nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = nul;
    PROCESS_INFORMATION process{};
    // The file found is the application name: Windows searches nothing more,
    // and the program sees itself as it was named, in argument 0.
    const BOOL created = CreateProcessW(file.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                        nullptr, &startup, &process);
    const DWORD error = GetLastError();
    CloseHandle(write_end);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!created) {
        CloseHandle(read_end);
        why = system_text(error);
        return false;
    }
    CloseHandle(process.hThread);
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) output.append(buffer, n);
    CloseHandle(read_end);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    if (status == 0) return true;
    why = "it ended with status " + std::to_string(status);
    return false;
}

}  // namespace tovras

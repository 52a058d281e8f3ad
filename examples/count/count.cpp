// The sample console application: a plain console program that counts the
// lines, words and bytes of each file named on its command line, or of its
// standard input when none is, and prints one line for each. Packed as it
// is (`tovras-pack --main count.exe`), it reads and writes the terminal or
// the pipes it was started with, and its status tells the caller whether
// every file could be read. Relative names are taken from the caller's current directory,
// which the launcher leaves as it was.
#include <windows.h>

#include <string>

static void write_all(DWORD which, const std::string& bytes) {
    DWORD written = 0;
    WriteFile(GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

static std::string utf8(const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

struct counts {
    unsigned long long lines = 0, words = 0, bytes = 0;
};

// Reads `from` to its end; a pipe whose writer has gone ends the same way.
static counts count(HANDLE from) {
    counts c;
    bool in_word = false;
    char piece[65536];
    DWORD got = 0;
    while (ReadFile(from, piece, sizeof piece, &got, nullptr) && got != 0) {
        c.bytes += got;
        for (DWORD i = 0; i < got; ++i) {
            const char b = piece[i];
            if (b == '\n') ++c.lines;
            const bool blank = b == ' ' || b == '\t' || b == '\r' || b == '\n';
            if (!blank && !in_word) ++c.words;
            in_word = !blank;
        }
    }
    return c;
}

static std::string line_of(const counts& c, const std::string& name) {
    std::string line = std::to_string(c.lines) + " " + std::to_string(c.words) + " " + std::to_string(c.bytes);
    return (name.empty() ? line : line + " " + name) + "\n";
}

// argv[0] is the program's own path; the files follow it.
int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        write_all(STD_OUTPUT_HANDLE, line_of(count(GetStdHandle(STD_INPUT_HANDLE)), ""));
        return 0;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        HANDLE file = CreateFileW(argv[i], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            write_all(STD_ERROR_HANDLE, "count: cannot open " + utf8(argv[i]) + "\n");
            status = 1;
            continue;
        }
        write_all(STD_OUTPUT_HANDLE, line_of(count(file), utf8(argv[i])));
        CloseHandle(file);
    }
    return status;
}

// The fake world: known folders, tree removal (which leaves files another
// process holds open, and the directories above them) and a command-line
// splitter with the system's rules.
#include "platform/fake/fake_world.h"
#include "platform/shell.h"

#include <string>

int32_t os_sh_get_folder_path(int32_t csidl, uint32_t flags, char16_t* buffer) {
    if (fake_enter("SHGetFolderPathW", std::to_string(csidl) + ", " + std::to_string(flags)))
        return static_cast<int32_t>(0x80004005);  // E_FAIL
    std::lock_guard guard(fake_lock());
    auto found = world().known_folders.find(csidl);
    if (found == world().known_folders.end()) return 1;  // S_FALSE: the folder does not exist
    const std::u16string& path = found->second;
    size_t n = path.size() < os_max_path ? path.size() : os_max_path - 1;
    for (size_t i = 0; i < n; ++i) buffer[i] = path[i];
    buffer[n] = 0;
    return os_s_ok;
}

static bool below(const std::u16string& path, const std::u16string& root) {
    fake_name_less less;
    if (path.size() < root.size()) return false;
    std::u16string head = path.substr(0, root.size());
    bool same = !less(head, root) && !less(root, head);
    return same && (path.size() == root.size() || path[root.size()] == u'\\');
}

int32_t os_sh_file_operation(const os_file_operation* operation) {
    std::u16string from = operation->from;
    // The list must be closed by a second zero unit.
    bool double_zero = operation->from[from.size() + 1] == 0;
    if (fake_enter("SHFileOperationW", std::to_string(operation->function) + ", " + utf8(from) +
                                           (double_zero ? "" : " (list not closed)") + ", " +
                                           utf8(operation->to) + ", " + fake_hex(operation->flags) + ", " +
                                           utf8(operation->progress_title)))
        return 0x7C;  // DE_INVALIDFILES
    std::lock_guard guard(fake_lock());
    fake_world& w = world();
    std::set<std::u16string, fake_name_less> kept;  // held files and their ancestors
    for (const std::u16string& held : w.held_files) {
        if (!below(held, from)) continue;
        for (std::u16string p = held; p.size() >= from.size(); p = p.substr(0, p.rfind(u'\\'))) {
            kept.insert(p);
            if (p.rfind(u'\\') == std::u16string::npos) break;
        }
    }
    for (auto it = w.files.begin(); it != w.files.end();)
        it = below(it->first, from) && !kept.count(it->first) ? w.files.erase(it) : std::next(it);
    for (auto it = w.directories.begin(); it != w.directories.end();)
        it = below(*it, from) && !kept.count(*it) ? w.directories.erase(it) : std::next(it);
    return kept.empty() ? 0 : 0x20;  // ERROR_SHARING_VIOLATION
}

// The system's splitting: blanks and tabs separate; in argument 0 quotes only
// group; elsewhere 2n backslashes before a quote give n and toggle quoting,
// 2n+1 give n and a literal quote, and "" inside quotes gives one quote.
char16_t** os_command_line_to_argv(const char16_t* command_line, int32_t* count) {
    if (fake_enter("CommandLineToArgvW", utf8(command_line))) {
        *count = 0;
        return nullptr;
    }
    std::vector<std::u16string> parts;
    const char16_t* p = command_line;
    // argument 0
    std::u16string first;
    if (*p == u'"') {
        for (++p; *p && *p != u'"'; ++p) first += *p;
        if (*p == u'"') ++p;
    } else {
        for (; *p && *p != u' ' && *p != u'\t'; ++p) first += *p;
    }
    parts.push_back(first);
    for (;;) {
        while (*p == u' ' || *p == u'\t') ++p;
        if (!*p) break;
        std::u16string argument;
        bool quoted = false;
        for (; *p && (quoted || (*p != u' ' && *p != u'\t'));) {
            size_t backslashes = 0;
            while (*p == u'\\') ++backslashes, ++p;
            if (*p == u'"') {
                argument.append(backslashes / 2, u'\\');
                if (backslashes % 2) {
                    argument += u'"';
                    ++p;
                } else if (quoted && p[1] == u'"') {
                    argument += u'"';
                    p += 2;
                } else {
                    quoted = !quoted;
                    ++p;
                }
            } else {
                argument.append(backslashes, u'\\');
                if (*p && (quoted || (*p != u' ' && *p != u'\t'))) argument += *p++;
            }
        }
        parts.push_back(argument);
    }
    // One block that lives until the process ends, like the system's.
    std::u16string* storage = new std::u16string[parts.size()];
    char16_t** array = new char16_t*[parts.size() + 1];
    for (size_t i = 0; i < parts.size(); ++i) {
        storage[i] = parts[i];
        array[i] = storage[i].data();
    }
    array[parts.size()] = nullptr;
    *count = static_cast<int32_t>(parts.size());
    return array;
}

// The fake world: known folders and a command-line splitter with the
// system's rules.
#include "platform/fake/fake_world.h"
#include "platform/shell.h"

#include <memory>
#include <string>
#include <vector>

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
    struct argument_block {
        std::vector<std::u16string> parts;
        std::vector<char16_t*> array;
    };
    auto block = std::make_shared<argument_block>();
    block->parts = std::move(parts);
    for (std::u16string& part : block->parts) block->array.push_back(part.data());
    block->array.push_back(nullptr);
    std::lock_guard guard(fake_lock());
    world().system_blocks.push_back(block);
    *count = static_cast<int32_t>(block->parts.size());
    return block->array.data();
}

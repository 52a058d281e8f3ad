// tovras-archive: writes an archive resource from (name, file) pairs, the
// main library first, and with --seal its seal resource into a file of its
// own. Status 0 on success, 1 on an error, 2 on bad usage.
#include <charconv>  // std::from_chars
#include <cstdio>    // std::fprintf
#include <cstring>   // std::strcmp, std::strlen
#include <fstream>   // std::ofstream
#include <optional>  // std::optional
#include <string>    // std::string
#include <vector>    // std::vector

#include "archive/archive_writer.h"

namespace {

const char usage_line[] =
    "usage: tovras-archive [--level N] [--threads N] [--seal SEAL] OUTPUT NAME FILE [NAME FILE ...]\n";

// Prints `problem` and the usage line; answers the status of bad usage.
int usage(const std::string& problem) {
    std::fprintf(stderr, "tovras-archive: %s\n%s", problem.c_str(), usage_line);
    return 2;
}

// Reads a whole decimal number from `least` to `most` into `value`; answers
// false for any other text.
bool parse_number(const char* text, long least, long most, long& value) {
    const char* end = text + std::strlen(text);
    const auto [stop, ec] = std::from_chars(text, end, value);
    return ec == std::errc() && stop == end && stop != text && value >= least && value <= most;
}

}  // namespace

int main(int argc, char** argv) {
    tovras::archive_settings settings;
    std::optional<std::filesystem::path> seal_output;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        const bool level = std::strcmp(argv[i], "--level") == 0;
        const bool threads = std::strcmp(argv[i], "--threads") == 0;
        const bool seal = std::strcmp(argv[i], "--seal") == 0;
        if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        if (!level && !threads && !seal) return usage(std::string("unknown option ") + argv[i]);
        long value = 0;
        if (i + 1 == argc) return usage(std::string(argv[i]) + " needs a value");
        if (seal) {
            seal_output = argv[++i];
            continue;
        }
        if (level && !parse_number(argv[i + 1], 1, 22, value))
            return usage(std::string("--level takes a number from 1 to 22, not \"") + argv[i + 1] + "\"");
        if (threads && !parse_number(argv[i + 1], 1, 256, value))
            return usage(std::string("--threads takes a number from 1 to 256, not \"") + argv[i + 1] + "\"");
        if (level) settings.level = static_cast<int>(value);
        if (threads) settings.workers = static_cast<unsigned>(value);
        ++i;
    }
    const int rest = argc - i;
    if (rest < 3 || rest % 2 == 0) return usage("needs OUTPUT and one or more NAME FILE pairs");

    const std::filesystem::path output = argv[i];
    std::vector<tovras::archive_entry> entries;
    for (int k = i + 1; k + 1 < argc; k += 2) entries.push_back({argv[k], argv[k + 1]});

    tovras::archive_digest digest;
    if (const tovras::archive_error error = tovras::write_archive_file(entries, settings, output, nullptr, &digest)) {
        std::fprintf(stderr, "tovras-archive: error: %s\n", error.text.c_str());
        return 1;
    }
    if (seal_output) {
        const std::vector<uint8_t> seal = tovras::seal_bytes(digest);
        std::ofstream file(*seal_output, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(seal.data()), static_cast<std::streamsize>(seal.size()));
        file.close();
        if (!file) {
            std::fprintf(stderr, "tovras-archive: error: cannot write the seal %s\n", seal_output->c_str());
            return 1;
        }
    }
    return 0;
}

// tovras-archive: writes an archive resource from (name, file) pairs, the
// main library first, with --seal its seal resource into a file of its own
// (in the mode of --seal-mode), and with --cache-record the cache record of
// the archive into another. Status 0 on success, 1 on an error, 2 on bad
// usage.
#include <charconv>  // std::from_chars
#include <cstdio>    // std::fprintf
#include <cstring>   // std::strcmp, std::strlen
#include <fstream>   // std::ofstream
#include <optional>  // std::optional
#include <string>    // std::string
#include <vector>    // std::vector

#include "archive/archive_writer.h"
#include "archive/cache_record.h"
#include "archive/unicode.h"

namespace {

const char usage_line[] =
    "usage: tovras-archive [--level N] [--threads N] [--seal SEAL] [--seal-mode per-run|cache|N]\n"
    "                      [--cache-record NAME RECORD] OUTPUT NAME FILE [NAME FILE ...]\n";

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

// Writes `bytes` into `path`; answers false when it cannot.
bool write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    tovras::archive_settings settings;
    std::optional<std::string> seal_output, record_output;  // as given, for the messages
    long seal_mode = seal_mode_per_run;
    std::u16string cache_name;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        const bool level = std::strcmp(argv[i], "--level") == 0;
        const bool threads = std::strcmp(argv[i], "--threads") == 0;
        const bool seal = std::strcmp(argv[i], "--seal") == 0;
        const bool mode = std::strcmp(argv[i], "--seal-mode") == 0;
        const bool record = std::strcmp(argv[i], "--cache-record") == 0;
        if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        if (!level && !threads && !seal && !mode && !record) return usage(std::string("unknown option ") + argv[i]);
        long value = 0;
        if (i + 1 == argc) return usage(std::string(argv[i]) + " needs a value");
        if (seal) {
            seal_output = argv[++i];
            continue;
        }
        if (mode) {
            const std::string text = argv[++i];
            // Any number, for the tests of a mode that is refused.
            if (text == "per-run") seal_mode = seal_mode_per_run;
            else if (text == "cache") seal_mode = seal_mode_cache;
            else if (!parse_number(text.c_str(), 0, UINT16_MAX, seal_mode))
                return usage("--seal-mode takes per-run, cache or a number from 0 to 65535, not \"" + text + "\"");
            continue;
        }
        if (record) {
            if (i + 2 >= argc) return usage("--cache-record needs a NAME and a file RECORD");
            const std::string name = argv[i + 1];
            if (!tovras::utf8_to_utf16(name, cache_name) ||
                !cache_name_plain(cache_name.data(), static_cast<uint32_t>(cache_name.size())))
                return usage("--cache-record " + tovras::quote(name) + ": not a plain Windows file name");
            record_output = argv[i + 2];
            i += 2;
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
    if (seal_output && !write_bytes(*seal_output, tovras::seal_bytes(digest, static_cast<uint16_t>(seal_mode)))) {
        std::fprintf(stderr, "tovras-archive: error: cannot write the seal %s\n", seal_output->c_str());
        return 1;
    }
    if (record_output &&
        !write_bytes(*record_output, tovras::cache_record_bytes(tovras::cache_record_of(entries, cache_name)))) {
        std::fprintf(stderr, "tovras-archive: error: cannot write the cache record %s\n", record_output->c_str());
        return 1;
    }
    return 0;
}

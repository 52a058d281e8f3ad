// Every input is checked before the temporary output is created, so that a
// refusal leaves no file at all; an error while writing removes it.
#include "packer/command/pack_command.h"

#include <algorithm>     // std::max, std::min, std::mismatch, std::replace
#include <cctype>        // std::tolower
#include <cerrno>        // errno
#include <cinttypes>     // PRIu64
#include <cstring>       // std::strerror
#include <cstdio>        // std::fprintf, std::fclose
#include <filesystem>    // std::filesystem
#include <optional>      // std::optional
#include <system_error>  // std::error_code
#include <thread>        // std::thread::hardware_concurrency

#include "archive/archive_writer.h"
#include "archive/cache_record.h"
#include "archive/unicode.h"
#include "packer/carried/ico_file.h"
#include "packer/carried/manifest.h"
#include "packer/carried/version_resource.h"
#include "packer/command/progress.h"
#include "packer/inputs/app_files.h"
#include "packer/inputs/dll_folders.h"
#include "packer/inputs/exclude_pattern.h"
#include "packer/inputs/import_check.h"
#include "packer/inputs/main_library.h"
#include "packer/os/os_services.h"
#include "packer/os/utf8_path.h"
#include "packer/output/output_file.h"
#include "packer/readers/extraction.h"
#include "packer/readers/packed_archive.h"
#include "payload/archive_format.h"
#include "pe/icon_group.h"
#include "pe/pe_writer.h"

#ifndef TOVRAS_PACK_VERSION
// The fallback for a build that defines no version. It has to be a string literal, quotes
// included, because run_tovras_pack joins it to "tovras-pack " by placing the two literals side by
// side.
#define TOVRAS_PACK_VERSION "0.0.0"
#endif

namespace fs = std::filesystem;

namespace tovras {

namespace {

// Besides errors, verify_command answers this status for a fault it finds in an archive, although
// that fault goes to standard output as a result.
constexpr int status_error = 1;
constexpr int status_usage = 2;
// Bounds both a given --threads and the default taken from the machine. The usage text and the
// error message in pack spell out 256 by hand, so a change here has to be made there too.
constexpr unsigned max_threads = 256;
// The new icon group's id when the template has none: the lowest, since
// Explorer shows an executable's first group.
constexpr uint16_t icon_group_id = 1;

// The templates' file names, beside tovras-pack or in ../share/tovras/.
const char windowed_template_name[] = "tovras-launcher.exe";
const char console_template_name[] = "tovras-launcher-console.exe";

// The empty std::string in front makes each + a string operation, so that run_code_signature can
// be joined into the literals. The ranges and defaults in the text are written by hand. The
// default level in particular is not set in this code: without --level, pack leaves the level that
// archive_settings starts with.
const std::string usage_text = std::string() +
    "Usage: tovras-pack --main NAME --output FILE [--console | --windowed | --launcher FILE]\n"
    "                   [--level N] [--threads N] [--icon FILE.ico] [--exclude PATTERN]...\n"
    "                   [--force] [--strict] [--quiet] [--dll-path DIR]... [--toolchain COMPILER]\n"
    "                   [--product-name TEXT] [--product-version TEXT] [--file-version A.B.C.D]\n"
    "                   [--file-description TEXT] [--company TEXT] [--copyright TEXT]\n"
    "                   [--uac-admin | --manifest FILE] [--cache [--cache-name NAME]] DIR\n"
    "       tovras-pack --list FILE.exe\n"
    "       tovras-pack --verify FILE.exe\n"
    "       tovras-pack --extract FILE.exe DIR\n"
    "       tovras-pack --help | --version\n"
    "\n"
    "Packs the application folder DIR into one Windows executable that unpacks it\n"
    "and runs the export run_code of its main library:\n"
    "  " + run_code_signature + "\n"
    "\n"
    "  --main NAME       the main library, a path relative to DIR ('/' or '\\')\n"
    "  --output FILE     the executable to write (a new one 0777 less the umask);\n"
    "                    one inside DIR is left out of the archive; an existing\n"
    "                    one is replaced only when it is a PE file and not\n"
    "                    read-only\n"
    "  --force           replace an existing FILE that is not a PE file\n"
    "  --windowed        pack into the windowed template (the default): a GUI\n"
    "                    program, without a console of its own; a failure with\n"
    "                    no stream to go to is shown in a message box\n"
    "  --console         pack into the console template: a console program, for\n"
    "                    a command-line application; Ctrl+C is the application's\n"
    "  --launcher FILE   the launcher template itself (default: tovras-launcher.exe,\n"
    "                    or with --console tovras-launcher-console.exe, beside\n"
    "                    tovras-pack or in ../share/tovras/)\n"
    "  --level N         zstd compression level, 1 to 22 (default 19)\n"
    "  --threads N       compression threads, 1 to 256 (default: all cores);\n"
    "                    the output does not depend on it\n"
    "  --icon FILE.ico   replace the template's icon\n"
    "  --exclude PATTERN leave out what PATTERN names below DIR, a file or a whole\n"
    "                    folder (repeatable): '*' any characters within one name,\n"
    "                    '?' one character, '**' any number of folders; '/' or '\\'\n"
    "                    alike, letter case ignored (e.g. '**/*.pdb', 'tests')\n"
    "  --dll-path DIR    collect a DLL that the main library needs, directly or\n"
    "                    through the DLLs it loads, that is neither beside it nor\n"
    "                    part of Windows, from this folder into the archive beside\n"
    "                    the main library (repeatable: the first folder holding it)\n"
    "  --toolchain COMPILER\n"
    "                    collect as well from the runtime folders of the compiler\n"
    "                    that built the application, which it is asked for\n"
    "                    (e.g. x86_64-w64-mingw32-g++-posix)\n"
    "  --strict          refuse to pack when a DLL that the main library needs is\n"
    "                    neither beside it, nor collected, nor part of Windows (a\n"
    "                    warning otherwise)\n"
    "  --quiet           print only errors\n"
    "  --product-name TEXT, --product-version TEXT, --file-version A.B.C.D,\n"
    "  --file-description TEXT, --company TEXT, --copyright TEXT\n"
    "                    set those fields of the version information, which is\n"
    "                    otherwise the main library's own (none when it has none);\n"
    "                    A.B.C.D are 0 to 65535; a product version that begins\n"
    "                    with A[.B[.C[.D]]] sets the fixed product version too;\n"
    "                    OriginalFilename is the output's file name\n"
    "  --uac-admin       ask for elevation: requireAdministrator in the manifest\n"
    "  --manifest FILE   the manifest itself, an assembly manifest (UTF-8 XML)\n"
    "  --cache           unpack once per version into a folder kept between runs\n"
    "                    (below), not into a new one for every run; not with\n"
    "                    --uac-admin or a manifest that asks for elevation\n"
    "  --cache-name NAME the application's folder in the cache (default: FILE's\n"
    "                    name without .exe), a plain Windows file name: 1 to 255\n"
    "                    UTF-16 units, none of \\ / : * ? \" < > | or a control\n"
    "                    character, not . or .., no trailing dot or space, no\n"
    "                    device name (NUL, COM1, nul.txt, ...)\n"
    "  --list FILE.exe   list the entries of a packed executable, the template it\n"
    "                    was made from and its seal\n"
    "  --verify FILE.exe decode the whole archive of a packed executable and check\n"
    "                    it against its seal; prints FILE.exe: ok, or its first\n"
    "                    fault and offset\n"
    "  --extract FILE.exe DIR\n"
    "                    write the files of a packed executable into DIR, absent\n"
    "                    or an empty folder; on a fault nothing is written\n"
    "\n"
    "Without --cache every run unpacks into a new private directory under TEMP,\n"
    "runs the application from it in a second process and removes it at the end.\n"
    "With --cache a version is unpacked once into the user's local application\n"
    "data folder, tovras\\NAME\\KEY (KEY from the content key), and every run\n"
    "checks that folder before it reuses it and runs the application from it in\n"
    "one process. The folder is shared by every run of that version: the\n"
    "application must treat it as read-only. TOVRAS_ONEFILE_CACHE set to an\n"
    "absolute path takes the place of {local app data}\\tovras.\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

// What parse_options found, still as text: pack converts and checks the numbers, paths and
// patterns. An empty optional means that the option was not given, which differs from an empty
// value: "--icon=" stores "".
struct options {
    std::optional<std::string> main, output, launcher, icon, list, verify, extract;
    std::optional<std::string> level, threads;
    // The single operand. It is the folder to pack, or with --extract the folder to write into;
    // --list and --verify refuse it.
    std::optional<std::string> dir;
    std::optional<std::string> template_option;  // "--console" or "--windowed", as given
    std::optional<std::string> manifest;
    std::optional<std::string> toolchain;
    std::vector<std::string> dll_paths;           // --dll-path, in the order given
    version_options version_fields;
    bool uac_admin = false;
    bool cache = false;
    std::optional<std::string> cache_name;
    std::vector<std::string> excludes;            // --exclude, in the order given
    bool force = false;
    bool quiet = false;
    bool strict = false;
    bool help = false;
    bool version = false;
    bool other_than_list = false;  // an option that --list, --verify and --extract do not take
};

// The text needs no pointer to the help, since report adds that for this kind.
pack_error usage_error(std::string text) { return {pack_error_kind::usage, std::move(text)}; }

// Prints `error` (nothing without one) and answers the exit status for it.
int report(const pack_error& error) {
    // A pack_error tests true when it holds a failure, so `if (pack_error error = f()) return
    // error;` is the form used throughout to pass a failure on.
    if (!error) return 0;
    const bool usage = error.kind == pack_error_kind::usage;
    std::fprintf(stderr, "tovras-pack: error: %s%s\n", error.text.c_str(), usage ? " (see tovras-pack --help)" : "");
    return usage ? status_usage : status_error;
}

// Parses `args` into `o`. Fails with kind usage.
pack_error parse_options(const std::vector<std::string>& args, options& o) {
    // Ties an option's name to the member that receives its value, so that one piece of code
    // further down handles the options that take a single value. A new one needs its member in
    // options and a row in the table.
    struct valued {
        const char* name;
        std::optional<std::string> options::* field;
    };
    const valued with_value[] = {{"--main", &options::main},         {"--output", &options::output},
                                 {"--launcher", &options::launcher}, {"--icon", &options::icon},
                                 {"--level", &options::level},       {"--threads", &options::threads},
                                 {"--list", &options::list},         {"--manifest", &options::manifest},
                                 {"--verify", &options::verify},     {"--extract", &options::extract},
                                 {"--toolchain", &options::toolchain}, {"--cache-name", &options::cache_name}};
    // A table of its own because these fields are members of version_options, and a pointer to
    // member carries its class in its type. Both tables end in the same kind of target, a pointer
    // to an optional string.
    struct version_valued {
        const char* name;
        std::optional<std::string> version_options::* field;
    };
    const version_valued with_version_value[] = {
        {"--product-name", &version_options::product_name},
        {"--product-version", &version_options::product_version},
        {"--file-version", &version_options::file_version},
        {"--file-description", &version_options::file_description},
        {"--company", &version_options::company},
        {"--copyright", &version_options::copyright}};
    // Set by "--". What follows is then an operand even when it begins with '-', which lets a
    // folder named "-x" be given.
    bool only_operands = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An argument of fewer than two characters is an operand as well, so "-" alone is a folder
        // name and not an option.
        if (only_operands || arg.size() < 2 || arg[0] != '-') {
            if (o.dir) return usage_error("more than one folder given (" + *o.dir + ", " + arg + ")");
            o.dir = arg;
            continue;
        }
        if (arg == "--") {
            only_operands = true;
        } else if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--quiet" || arg == "-q") {
            o.quiet = true;
            o.other_than_list = true;
        } else if (arg == "--uac-admin") {
            o.uac_admin = true;
            o.other_than_list = true;
        } else if (arg == "--cache") {
            o.cache = true;
            o.other_than_list = true;
        } else if (arg == "--strict") {
            o.strict = true;
            o.other_than_list = true;
        } else if (arg == "--force") {
            o.force = true;
            o.other_than_list = true;
        } else if (arg == "--console" || arg == "--windowed") {
            // Repeating the same flag is accepted; the two different ones together are refused
            // rather than letting the last one win.
            if (o.template_option && *o.template_option != arg)
                return usage_error(*o.template_option + " and " + arg + " ask for different templates: give one");
            o.template_option = arg;
            o.other_than_list = true;
        } else {
            // Without '=' find answers npos, and substr then takes the whole argument. "--level=5"
            // gives the name "--level" of 7 characters, so its value starts at index 7 + 1 = 8 and
            // is "5".
            const std::string name = arg.substr(0, arg.find('='));
            const valued* option = nullptr;
            for (const valued& v : with_value)
                if (name == v.name) option = &v;
            // Applies the member pointer to `o`, which gives the address of the optional to fill.
            // It stays null for a name in neither table and for the repeatable options, which the
            // next step looks up.
            std::optional<std::string>* target = option != nullptr ? &(o.*(option->field)) : nullptr;
            for (const version_valued& v : with_version_value)
                if (name == v.name) target = &(o.version_fields.*(v.field));
            std::vector<std::string>* repeated = name == "--exclude"    ? &o.excludes
                                                 : name == "--dll-path" ? &o.dll_paths
                                                                        : nullptr;
            if (target == nullptr && repeated == nullptr) {
                // The bare forms of these flags were handled by the branches above, so one that
                // arrives here was written with '=', as in "--quiet=1". It gets a clearer message
                // than an unknown option would. A flag added above belongs in this list too.
                for (const char* flag :
                     {"--console", "--windowed", "--quiet", "--force", "--strict", "--help", "--version", "--uac-admin",
                      "--cache"})
                    if (name == flag) return usage_error(name + " takes no value");
                return usage_error("unknown option " + name);
            }
            std::string value;
            if (name.size() < arg.size()) {
                // Decided by the length and not by the value, so "--company=" gives an empty text
                // and does not take the next argument.
                value = arg.substr(name.size() + 1);
            } else if (i + 1 < args.size()) {
                // The next argument is the value whatever it looks like, so a value may begin with
                // '-'. Advancing `i` keeps the loop from reading it again as an option or operand.
                value = args[++i];
            } else {
                return usage_error(name + " needs a value");
            }
            // The three reading commands are themselves options with a value, so they are exempt.
            // The folder does not count here either; run_tovras_pack looks at `dir` separately,
            // because --extract needs it.
            o.other_than_list = o.other_than_list || (name != "--list" && name != "--verify" && name != "--extract");
            if (repeated != nullptr) {
                repeated->push_back(value);
                continue;
            }
            // Tests whether the optional holds a value, not whether the text is empty: "--company=
            // --company=X" is refused as given twice.
            if (*target) return usage_error(name + " given twice");
            *target = value;
        }
    }
    // --launcher names the template itself, so a choice of template beside it would be ignored.
    if (o.launcher && o.template_option)
        return usage_error("--launcher FILE names the template itself: give it without " + *o.template_option);
    // --uac-admin edits the manifest that --manifest replaces.
    if (o.uac_admin && o.manifest)
        return usage_error("--uac-admin sets the level in the template's manifest, which --manifest FILE replaces: "
                           "give requestedExecutionLevel level=\"requireAdministrator\" in FILE instead");
    // Like the checks of pairs above it, this waits until the loop has read all arguments, so that
    // --cache may stand after --cache-name.
    if (o.cache_name && !o.cache)
        return usage_error("--cache-name NAME names the folder of the cache mode: give --cache too");
    // A process of the same user without elevation could plant a library in
    // the cache, so an elevated run never uses it.
    if (o.cache && o.uac_admin)
        return usage_error("--cache cannot be given with --uac-admin: an elevated run never uses the cache, in which "
                           "a process of the same user without elevation could plant a library");
    return {};
}

// Answers the whole number `text` when it lies from `low` to `high`, or none.
std::optional<unsigned> parse_number(const std::string& text, unsigned low, unsigned high) {
    // Six digits at most keep the value at or below 999999, so the sum in the loop cannot
    // overflow. Leading zeros count as digits: "000005" is 5, but "0000005" is refused for its
    // length.
    if (text.empty() || text.size() > 6) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        // Anything but a decimal digit refuses the whole text, so signs, spaces and "0x" forms are
        // not numbers here. For "12" the value goes from 0 to 0 * 10 + 1 = 1 and then to 1 * 10 +
        // 2 = 12.
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

// Answers in `name` the folder of the cache mode: --cache-name NAME, or
// the output's file name without ".exe" in any letter case. Fails with kind
// usage when it is not a plain Windows file name.
pack_error cache_folder_name(const options& o, std::u16string& name) {
    // Reads the output option without testing it, so pack calls this after it has made sure that
    // --output was given.
    std::string text = o.cache_name ? *o.cache_name : path_to_utf8(path_from_utf8(*o.output).filename());
    // The extension is cut from the name derived from --output alone: "out/App.EXE" gives "App",
    // while --cache-name App.exe keeps its ending as the user chose it.
    if (!o.cache_name && text.size() >= 4) {
        std::string extension = text.substr(text.size() - 4);
        // The cast to unsigned char is needed because tolower takes values of that range; a byte
        // of a UTF-8 sequence would be negative where char is signed.
        for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (extension == ".exe") text.resize(text.size() - 4);
    }
    // The order matters: the conversion fills `name`, and the check of the name reads it, so it
    // runs only after the text has proved convertible. The two messages that follow differ because
    // the user has a different option to change in each case.
    if (utf8_to_utf16(text, name) && cache_name_plain(name.data(), static_cast<uint32_t>(name.size()))) return {};
    if (o.cache_name) return usage_error("--cache-name " + quote(text) + ": not a plain Windows file name");
    return usage_error("the cache name " + quote(text) + " from --output " + *o.output +
                       " is not a plain Windows file name: give --cache-name NAME");
}

// Finds the template `name` beside the packer (the build tree, and an
// install that puts both in bin/), else in ../share/tovras/ relative to it
// (an install that keeps the Windows executables out of bin/). Fails with
// kind input when neither holds one.
pack_error default_launcher(const char* name, fs::path& launcher) {
    // The templates are looked up relative to the running program and not to the current folder,
    // so the result does not depend on where the user starts it.
    const fs::path self = own_executable_path();
    if (self.empty())
        return input_error("cannot tell where tovras-pack lies to find the launcher template: give --launcher FILE");
    const fs::path beside = self.parent_path() / name;
    const fs::path shared = self.parent_path() / ".." / "share" / "tovras" / name;
    std::error_code ec;
    // The order of the list is the order of preference. The form of exists with an error code does
    // not throw; a candidate that cannot be examined counts as absent and the search goes on.
    for (const fs::path& candidate : {beside, shared})
        if (fs::exists(candidate, ec)) {
            launcher = candidate;
            return {};
        }
    // `launcher` has not been touched on this path. pack relies on that: its path stays empty, and
    // it then skips opening the template.
    return input_error("no launcher template at " + path_to_utf8(beside) + " nor at " + path_to_utf8(shared) +
                       ": give --launcher FILE");
}

// Lists the archive of `file` on standard output, then the template it was
// made from and the totals (the last line); answers the exit status.
int list_command(const std::string& file) {
    archive_totals totals;
    uint16_t subsystem = 0;
    bool sealed = false;
    archive_seal seal;
    cache_record record;
    // The entries are printed by the callback as they are handed over, while the other results are
    // collected for the lines after them. Sizes are set right-aligned in 14 columns, which keeps
    // the names in line.
    const pack_error error = list_packed_archive(
        path_from_utf8(file),
        [](const std::string& name, uint64_t size) { std::printf("%14" PRIu64 "  %s\n", size, name.c_str()); },
        totals, subsystem, sealed, seal, record);
    // Entries may already be in the stdout buffer when the listing fails. Flushing first puts them
    // ahead of the error, which goes to stderr.
    std::fflush(stdout);
    if (error) return report(about_file(file, error));
    std::printf("template: %s\n", template_of_subsystem(subsystem).c_str());
    // The record's name goes into the text in the cache mode alone; any other mode is described as
    // a new directory for every run. The text is used below only when the executable has a seal.
    const std::string mode = seal.mode == seal_mode_cache ? "one folder per version, kept between runs (cache name " +
                                                                utf16_to_utf8(record.name) + ")"
                                                          : "a new directory for every run";
    if (sealed)
        std::printf("seal: %s; %" PRIu64 " bytes decoded, XXH64 %s, content key %s\n", mode.c_str(),
                    seal.digest.length, xxh64_text(seal.digest.xxh64).c_str(), key_text(seal.digest.key).c_str());
    else
        std::printf("seal: none (the content itself cannot be checked)\n");
    // Guards the division when the entries hold no bytes at all, as with empty files; the
    // percentage is then shown as 0.0. Otherwise 250 archive bytes for 1000 bytes of content give
    // 100.0 * 250 / 1000 = 25.0.
    const double ratio = totals.bytes != 0 ? 100.0 * static_cast<double>(totals.archive_bytes) / totals.bytes : 0;
    std::printf("%s, %" PRIu64 " bytes; archive %" PRIu64 " bytes (%.1f%%)\n", counted(totals.files, "file").c_str(),
                totals.bytes, totals.archive_bytes, ratio);
    return 0;
}

// Answers the reason that `ec` gives for a path with no file, the
// system's "No such file or directory" when it gives none.
std::string missing_reason(const std::error_code& ec) { return ec ? ec.message() : std::strerror(ENOENT); }

// Checks the archive of `file` whole and against its seal, and prints
// "FILE: ok" (saying so when there is no seal) or its first fault on
// standard output; answers the exit status. A file that holds no archive is
// an error.
int verify_command(const std::string& file) {
    std::string fault;
    bool sealed = false;
    // Two kinds of failure are kept apart. An error returned here means that there was no archive
    // to judge, and goes to stderr through report; a `fault` is the verdict on an archive and is
    // printed as the command's result.
    if (pack_error error = verify_packed_archive(path_from_utf8(file), fault, sealed))
        return report(about_file(file, error));
    // Without a seal an archive that decodes cannot be compared with anything recorded about its
    // content, so the wording says what the "ok" does not cover. The exit status is 0 in both
    // cases.
    const char* ok = sealed ? "ok" : "ok (no seal: the content itself could not be checked)";
    std::printf("%s: %s\n", file.c_str(), fault.empty() ? ok : fault.c_str());
    return fault.empty() ? 0 : status_error;
}

// Writes the archive of `file` into `dir` and prints what it wrote;
// answers the exit status.
int extract_command(const std::string& file, const std::string& dir) {
    extracted_totals totals;
    // An interrupt stops the extraction, which removes what it wrote, and
    // then ends the process as it would have.
    defer_interrupts();
    // Takes both the paths and the texts as the user typed them. Its error is reported as it
    // comes, without the about_file that the other two commands put around theirs.
    pack_error error = extract_packed_archive(path_from_utf8(file), file, path_from_utf8(dir), dir, totals);
    // Comes before the error is looked at, so that the deferral ends after a failed extraction
    // too. A return added between the two calls would leave interrupts deferred.
    end_deferred_interrupts();
    if (error) return report(error);
    std::printf("%s, %" PRIu64 " bytes written into %s\n", counted(totals.files, "file").c_str(), totals.bytes,
                dir.c_str());
    return 0;
}

// The checks of --main: a regular file inside DIR, left out by none of
// `excludes`, that is an x86-64 DLL exporting run_code. Sets its archive
// name and `image`, its bytes as read once; fails with kind usage for an
// exclude, otherwise with kind input.
pack_error check_main(const fs::path& dir, const std::string& dir_text, const std::string& argument,
                      const std::vector<exclude_pattern>& excludes, std::string& main_name,
                      std::vector<uint8_t>& image) {
    const std::string option = "--main " + argument + ": ";
    if (pack_error why = main_archive_name(argument, main_name)) return input_error(option + why.text);
    // A usage error, since two options contradict each other. It is settled from the names alone,
    // before the disk is touched, and the message names the pattern that matched.
    if (const exclude_pattern* pattern = excluding_pattern(excludes, main_name))
        return usage_error("--exclude " + pattern->text + " would leave out the main library " + main_name);
    const fs::path path = archive_name_path(dir, main_name);
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // A status that could not be determined also counts as not existing here. missing_reason then
    // gives the system's own reason, or the usual "no such file" text when the error code is
    // empty.
    if (!fs::exists(status)) return about_file(path_to_utf8(path), unreadable_error(missing_reason(ec)));
    if (!fs::is_regular_file(status)) return input_error(option + "not a regular file");
    // Canonical paths have their links and ".." resolved, so a link inside DIR that points
    // elsewhere is seen where it leads. The comparison goes by path components: for the root
    // /a/app, the target /a/app/bin/x.dll matches all of the root, while /a/app2/x.dll differs at
    // "app2", although as plain text it begins with the root.
    const fs::path root = fs::canonical(dir, ec), target = fs::canonical(path, ec);
    if (ec || std::mismatch(root.begin(), root.end(), target.begin(), target.end()).first != root.end())
        return input_error(option + "leads outside " + dir_text);
    if (pack_error why = check_main_library(path, image)) return about_file(path_to_utf8(path), why);
    return {};
}

// Answers the failure of writing the packed executable as the user reads
// it: the archive writer's own about an input, as it is; any other naming
// the output.
pack_error write_failure(const pe_error& error, const archive_error& archive_failure, uint64_t archive_size,
                         const std::string& output_text) {
    auto cannot_write = [&](const std::string& why) { return output_error(output_text + ": cannot be written (" + why + ")"); };
    // The writer of the executable sees no more than that its stream stopped when the archive
    // fails, so in that case the real reason has to be taken from archive_failure.
    switch (error.kind) {
        case pe_error_kind::stream_stopped:
            // Writing the archive can fail on either side. A failure on the output side gets the
            // output's name in front; one about an input already says what it concerns and would
            // mislead if it blamed the output.
            if (archive_failure.kind == archive_error_kind::output) return cannot_write(archive_failure.text);
            return input_error(archive_failure.text);
        case pe_error_kind::unreadable: return cannot_write("the launcher template " + error.text);
        case pe_error_kind::too_large:
            return cannot_write("the archive (" + std::to_string(archive_size) + " bytes) is too large for a PE image");
        default: return cannot_write(error.text);
    }
}

// Writes the packed executable to `out` (the temporary output, which it
// closes): the template with `leaves` as its resources, the archive of
// `entries` streamed in and then its seal in `seal_mode`, hashed as it was
// compressed.
// Fails as write_failure says.
pack_error write_output(pe_template& launcher, const std::vector<resource_leaf>& leaves,
                        const std::vector<archive_entry>& entries, const archive_settings& settings,
                        uint16_t seal_mode, std::FILE* out, const std::string& output_text, uint64_t& archive_size) {
    auto cannot_write = [&](const std::string& why) { return output_error(output_text + ": cannot be written (" + why + ")"); };
    // The failure is kept here and not returned at once, so that every path reaches the fclose at
    // the end. The caller does not close `out` itself.
    pack_error failure;
    resource_section section;
    if (pe_error layout = lay_out_resources(leaves, launcher.section_rva, launcher.reader, section)) {
        failure = cannot_write("the launcher template: " + layout.text);
    } else {
        // Both are filled by the first callback below and read after it, so they have to live
        // outside it. The digest goes into the seal, and archive_failure explains a stopped
        // stream.
        archive_error archive_failure;
        archive_digest digest;
        const pe_error written = write_with_resources(
            launcher, section, out,
            [&](std::FILE* stream, uint64_t& size) {
                // Yields three things at once: the bytes in the stream, their number in `size`,
                // and the digest. The second callback builds the seal from that digest, so it must
                // be called after this one; earlier it would seal an empty digest.
                archive_failure = write_archive(entries, settings, stream, &size, &digest);
                // Copied out even when the archive failed, because both the message about a too
                // large archive and the final summary show it.
                archive_size = size;
                return !archive_failure;
            },
            [&] { return seal_bytes(digest, seal_mode); });
        if (written) failure = write_failure(written, archive_failure, archive_size, output_text);
    }
    // Closing flushes what is still buffered, so a full disk may show up only here. errno is
    // cleared first so that a value left by an earlier call is not reported as the reason, and a
    // failure that came before is kept as the more telling one.
    errno = 0;
    if (std::fclose(out) != 0 && !failure) failure = cannot_write(std::strerror(errno));
    return failure;
}

// Checks every input, then packs. Fails with kind usage for a missing
// operand or a bad number, otherwise as the check or the writing that fails.
pack_error pack(const options& o) {
    // This first stage, up to the exclude patterns, looks at the options and the output's folder
    // and returns at the first failure. Collecting several refusals begins with `refuse` further
    // down.
    if (!o.dir) return usage_error("missing the application folder DIR");
    if (!o.main) return usage_error("missing --main NAME");
    if (!o.output) return usage_error("missing --output FILE");
    if (pack_error error = check_output_folder(*o.output)) return error;
    std::u16string cache_name;
    if (o.cache) {
        if (pack_error error = cache_folder_name(o, cache_name)) return error;
    }
    archive_settings settings;
    if (o.level) {
        const auto level = parse_number(*o.level, 1, 22);
        if (!level) return usage_error("--level takes a whole number from 1 to 22, not " + *o.level);
        settings.level = static_cast<int>(*level);
    }
    // hardware_concurrency may answer 0 when it cannot tell, and at least one worker is needed: 0
    // becomes max(1, min(256, 0)) = 1, 8 stays 8, and 512 becomes 256. A given --threads replaces
    // the result.
    settings.workers = std::max(1u, std::min(max_threads, std::thread::hardware_concurrency()));
    if (o.threads) {
        const auto threads = parse_number(*o.threads, 1, max_threads);
        if (!threads) return usage_error("--threads takes a whole number from 1 to 256, not " + *o.threads);
        settings.workers = *threads;
    }
    if (pack_error error = check_version_options(o.version_fields)) return error;

    // Sized beforehand so that the patterns are parsed in place, at the same index as their texts.
    // An empty list leaves nothing to parse and excludes nothing.
    std::vector<exclude_pattern> excludes(o.excludes.size());
    for (size_t i = 0; i < excludes.size(); ++i)
        if (pack_error error = parse_exclude_pattern(o.excludes[i], excludes[i])) return error;

    // The plan: every input examined before anything is written, each
    // refusal printed as it is found and the last one answered, so that one
    // attempt reports all of them. A check that needs what failed before is
    // skipped.
    pack_error refused;
    // Prints the refusal held so far and keeps the new one. With A, B and C refused in turn, the
    // second call prints A, the third prints B, and pack returns C, which report prints. The exit
    // status is therefore that of the last refusal, and none is printed twice.
    auto refuse = [&refused](pack_error error) {
        if (refused) std::fprintf(stderr, "tovras-pack: error: %s\n", refused.text.c_str());
        refused = std::move(error);
    };
    const fs::path dir = path_from_utf8(*o.dir);
    std::error_code ec;
    const fs::file_status dir_status = fs::status(dir, ec);
    // This flag and the have_ flags below record which inputs are usable. A later check tests the
    // ones it depends on, so that one missing folder does not bring a string of further refusals
    // with the same cause.
    bool have_dir = false;
    if (!fs::exists(dir_status))
        refuse(about_file(*o.dir, unreadable_error(missing_reason(ec))));
    else if (!fs::is_directory(dir_status))
        refuse(input_error(*o.dir + ": not a folder"));
    else
        have_dir = true;
    output_target output;
    // Examined even when DIR was refused, so that trouble with the output is reported in the same
    // attempt.
    if (pack_error error = examine_output(*o.output, dir, output)) refuse(error);

    std::string main_name;
    // The main library, read once: checked, walked, its version information
    // taken and packed from these bytes.
    std::vector<uint8_t> main_image;
    std::vector<archive_entry> entries;
    bool have_main = false, have_files = false;
    if (have_dir) {
        if (pack_error error = check_main(dir, *o.dir, *o.main, excludes, main_name, main_image))
            refuse(error);
        else
            have_main = true;
    }
    if (have_main) {
        if (pack_error error = collect_application_files(dir, main_name, entries, excludes)) {
            refuse(error);
        } else {
            // Expects the main library at the front of the list. The entry holds a pointer to
            // main_image and no copy, so main_image must stay unchanged and alive until
            // write_output has finished.
            entries.front().content = &main_image;
            have_files = true;
        }
    }
    // Done before the imports are followed and the names are checked, so that both work on a list
    // without the output of an earlier run.
    if (have_files) leave_out_output(output, entries);
    // Filled in order of preference: the --dll-path folders as given, then those of the toolchain.
    // Indexing has to wait until both are in. A folder that fails is refused on its own and the
    // others are still tried.
    dll_folders search;
    for (const std::string& folder : o.dll_paths)
        if (pack_error error = add_dll_path(search, folder)) refuse(error);
    if (o.toolchain) {
        if (pack_error error = add_toolchain_folders(search, *o.toolchain)) refuse(error);
    }
    if (pack_error error = index_dll_folders(search)) refuse(error);
    std::vector<std::pair<std::string, std::string>> collected;
    if (have_files) {
        const import_findings findings = check_imports(entries, main_name, search);
        // The collected DLLs become ordinary entries from here on, and so count in the name check,
        // the cache record and the totals. The pair kept beside them is for the summary at the
        // end.
        for (const auto& [entry, folder] : findings.collected) {
            entries.push_back(entry);
            std::string shown = entry.name;  // as --main takes it
            // Changes the shown copy alone: "bin\x.dll" is displayed as "bin/x.dll", while the
            // entry keeps its backslashes.
            std::replace(shown.begin(), shown.end(), '\\', '/');
            collected.emplace_back(shown, folder);
        }
        // The DLLs were appended at the end, so the list is put in order again. The names are
        // checked after that, on the complete list, since a collected DLL can add a name that the
        // check of the folder's own files would not have met.
        sort_after_main(entries);
        if (archive_error error = check_archive_names(entries)) refuse(input_error(*o.dir + ": " + error.text));
        // With --strict the same findings turn into refusals, which --quiet does not silence;
        // without it they are warnings, which it does.
        if (o.strict) {
            for (const std::string& problem : findings.problems) refuse(input_error(problem));
        } else if (!o.quiet) {
            for (const std::string& problem : findings.problems)
                std::fprintf(stderr, "tovras-pack: warning: %s\n", problem.c_str());
        }
        if (!o.quiet)
            for (const std::string& note : findings.notes) std::fprintf(stderr, "tovras-pack: note: %s\n", note.c_str());
    }

    fs::path launcher_path;
    bool have_launcher = false;
    // A given path is taken as it is, and a bad one shows up when the template is opened.
    // Otherwise the console template is chosen for --console alone: an optional without a value
    // equals no string, so giving neither flag selects the windowed one.
    if (o.launcher) {
        launcher_path = path_from_utf8(*o.launcher);
    } else if (pack_error error = default_launcher(
                   o.template_option == "--console" ? console_template_name : windowed_template_name, launcher_path)) {
        refuse(error);
    }
    const std::string launcher_text = path_to_utf8(launcher_path);
    pe_template launcher;
    // The path is empty when no default template was found. That has been refused already, and
    // trying to open an empty path would add a second refusal for the same cause.
    if (!launcher_path.empty()) {
        if (pe_error error = open_pe_template(launcher_path, launcher))
            refuse(error.kind == pe_error_kind::unreadable ? about_file(launcher_text, unreadable_error(error.text))
                                                           : input_error(launcher_text + ": " + error.text));
        else
            have_launcher = true;
    }
    // Without a template the icon and the manifest file are still checked, into leaves of none.
    std::vector<resource_leaf> leaves = launcher.leaves;
    // Kept beyond this block because check_output is later given the icon's path along with the
    // other inputs.
    std::optional<fs::path> icon;
    if (o.icon) {
        icon = path_from_utf8(*o.icon);
        std::vector<icon_image> images;
        // The icon file is read and checked in any case; putting it into the resources needs the
        // template, whose reader replace_icon_group takes. A failure of that second step is
        // therefore reported under the template's name, not the icon's.
        if (pack_error error = read_ico_file(*icon, images))
            refuse(about_file(*o.icon, error));
        else if (have_launcher)
            if (pe_error error = replace_icon_group(leaves, images, icon_group_id, launcher.reader))
                refuse(input_error(launcher_text + ": " + error.text));
    }
    // Edits the manifest that the template carries, so without a template there is nothing to
    // edit. parse_options has ruled out --manifest beside it, so the two manifest steps do not
    // meet in one run.
    if (o.uac_admin && have_launcher) {
        if (pack_error error = require_administrator(leaves, launcher.reader))
            refuse(input_error(launcher_text + ": " + error.text));
    }
    if (o.manifest) {
        std::string level;
        // Also hands back the level that the manifest asks for. The conflict with --cache can be
        // told only from the file's content, which is why it is checked here, whereas the one with
        // --uac-admin is settled in parse_options.
        if (pack_error error = use_manifest_file(path_from_utf8(*o.manifest), leaves, &level))
            refuse(about_file(*o.manifest, error));
        else if (o.cache && (level == "requireAdministrator" || level == "highestAvailable"))
            refuse(input_error(*o.manifest + ": its requestedExecutionLevel level=\"" + level +
                               "\" asks for elevation, and an elevated run never uses the cache of --cache: give "
                               "level=\"asInvoker\" or pack without --cache"));
    }
    if (have_main) {
        const fs::path main_path = archive_name_path(dir, main_name);
        // The error text comes without the library's path, so the path is added for damaged input.
        // A usage error concerns the texts given as options and is passed on unchanged.
        if (pack_error error =
                add_version_resource(main_image, o.version_fields, path_to_utf8(output.path.filename()), leaves))
            refuse(error.kind == pack_error_kind::input ? input_error(path_to_utf8(main_path) + ": " + error.text)
                                                        : error);
    }
    // The archive's size is not known until it has been compressed, so its leaf is marked to be
    // streamed in. The seal depends on the finished archive but has a fixed size, so its room can
    // be reserved now and filled afterwards. Both must be among the leaves before write_output
    // lays out the section.
    set_streamed_leaf(leaves, archive_resource_type, archive_resource_id);
    set_reserved_leaf(leaves, archive_resource_type, seal_resource_id, seal_size);
    // Everything in the cache record is known before the archive is written.
    if (o.cache)
        set_leaf_bytes(leaves, archive_resource_type, cache_record_resource_id,
                       cache_record_bytes(cache_record_of(entries, cache_name)));
    else
        remove_leaf(leaves, archive_resource_type, cache_record_resource_id);

    // Needs the complete list of entries and the template's path, hence the two flags. It comes
    // after the collected DLLs have been added, so that they are among the entries it is given.
    if (have_files && have_launcher) {
        if (pack_error error = check_output(output, launcher_path, icon, entries, o.force)) refuse(error);
    }
    // The border between examining and writing: past this line every input has been accepted, and
    // nothing has been created yet. A new check belongs above it, or a refusal could come after
    // the temporary file exists. The warning about the signature waits until here, so that it
    // appears only when packing goes ahead.
    if (refused) return refused;
    if (launcher.signed_image && !o.quiet)
        std::fprintf(stderr,
                     "tovras-pack: warning: %s: the Authenticode signature of the template is removed, since "
                     "embedding the archive changes what it signs; sign %s afterwards\n",
                     launcher_text.c_str(), o.output->c_str());

    progress_display display = start_progress(o.quiet ? nullptr : stderr, stderr_is_terminal());
    // The callback holds a reference to `display`, so `display` must outlive the use of these
    // settings in write_output.
    settings.on_progress = [&display](const archive_progress& p) { show_progress(display, p); };
    uint64_t bytes_in = 0;
    // Sums the sizes before compression for the summary: the length of the bytes for an entry held
    // in memory, otherwise its recorded size. An entry without a recorded size adds 0, so 100
    // bytes in memory, a size of 50 and one unknown make 150.
    for (const archive_entry& e : entries) bytes_in += e.content != nullptr ? e.content->size() : e.size.value_or(0);

    fs::path temp;
    std::FILE* out = nullptr;
    // On failure there is no temporary file for pack to remove, so clearing the progress display
    // is all the tidying needed before the return.
    if (pack_error error = create_temporary_output(output, temp, out)) {
        clear_progress(display);
        return error;
    }
    // Registered as soon as the file exists, so that an interrupt during the long compression does
    // not leave it behind. Each way out below must withdraw it again with an empty path.
    remove_on_interrupt(temp);
    uint64_t archive_size = 0;
    pack_error error = write_output(launcher, leaves, entries, settings,
                                    o.cache ? seal_mode_cache : seal_mode_per_run, out, *o.output, archive_size);
    // The real output is touched here for the first time, and only once the temporary file is
    // complete and closed. An existing output thus survives a failed write. Failures of the
    // writing and of this step share the cleanup below.
    if (!error) error = put_output_in_place(output, temp);
    if (error) {
        clear_progress(display);
        // The file is removed before its registration is withdrawn, so that an interrupt between
        // the two steps still finds it registered. The result of the removal is dropped in `ec`:
        // the user needs the error that caused it.
        fs::remove(temp, ec);
        remove_on_interrupt({});
        return error;
    }
    remove_on_interrupt({});
    // The name of the output is passed as the replaced file only if examine_output found one there
    // before the pack; an empty text stands for a new file.
    show_summary(display, *o.output, entries.size(), bytes_in, archive_size,
                 output.exists ? path_to_utf8(output.path.filename()) : "", collected);
    return {};
}

}  // namespace

int run_tovras_pack(const std::vector<std::string>& args) {
    if (args.empty()) {  // a first try without arguments: the whole usage, not one line of it
        std::fputs(usage_text.c_str(), stderr);
        return status_usage;
    }
    options o;
    // Parsing comes before everything else, so a faulty command line is reported even when --help
    // or --version is on it.
    if (pack_error error = parse_options(args, o)) return report(error);
    if (o.help) {
        std::fputs(usage_text.c_str(), stdout);
        return 0;
    }
    if (o.version) {
        std::puts("tovras-pack " TOVRAS_PACK_VERSION);
        return 0;
    }
    // Counts the reading commands given: --list with --verify makes 1 + 1 + 0 = 2 and is refused.
    // Past this line at most one is set, so the order of the branches below decides nothing.
    if (int(o.list.has_value()) + int(o.verify.has_value()) + int(o.extract.has_value()) > 1)
        return report(usage_error("--list, --verify and --extract each read one executable: give one of them"));
    if (o.list) {
        if (o.other_than_list || o.dir) return report(usage_error("--list takes no other options and no folder"));
        return list_command(*o.list);
    }
    if (o.verify) {
        if (o.other_than_list || o.dir) return report(usage_error("--verify takes no other options and no folder"));
        return verify_command(*o.verify);
    }
    if (o.extract) {
        // Unlike the other two commands, this one needs a folder, so other options and the missing
        // DIR are told apart and get a message each.
        if (o.other_than_list) return report(usage_error("--extract takes no other options, only the folder DIR"));
        if (!o.dir) return report(usage_error("--extract needs the folder DIR to write into"));
        return extract_command(*o.extract, *o.dir);
    }
    // Prints the last refusal, the one that pack held back, and turns its kind into the exit
    // status. The earlier ones have been printed by then.
    return report(pack(o));
}

}  // namespace tovras

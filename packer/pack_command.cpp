// Every input is checked before the temporary output is created, so that a
// refusal leaves no file at all; an error while writing removes it.
#include "packer/pack_command.h"

#include <algorithm>     // std::max, std::min, std::mismatch
#include <cerrno>        // errno
#include <cinttypes>     // PRIu64
#include <cstring>       // std::strerror
#include <cstdio>        // std::fprintf, std::fclose
#include <filesystem>    // std::filesystem
#include <optional>      // std::optional
#include <system_error>  // std::error_code
#include <thread>        // std::thread::hardware_concurrency

#include "packer/app_files.h"
#include "packer/archive_list.h"
#include "writer/archive_writer.h"
#include "packer/ico_file.h"
#include "packer/main_library.h"
#include "packer/os_edge.h"
#include "packer/pe_writer.h"
#include "packer/progress.h"
#include "packer/utf8_path.h"

#ifndef TOVRAS_PACK_VERSION
#define TOVRAS_PACK_VERSION "0.0.0"
#endif

namespace fs = std::filesystem;

namespace tovras {

namespace {

// Runs the tovras-pack command line, from the argument list to the exit status. run_tovras_pack
// fills an options record through parse_options, then answers --help or --version, lists a packed
// executable, or hands over to pack_command. That function checks folder, output, main library,
// entries, template and icon in turn, lets write_output fill a temporary file, and renames it to
// the output. The checking helpers answer "" or an error text, which the command functions turn
// into a line on stderr and a status through fail or usage_error.
constexpr int status_error = 1;
constexpr int status_usage = 2;
// Bounds both --threads and the detected core count. usage_text and the --threads error message
// spell out 256 themselves, so they have to change with it.
constexpr unsigned max_threads = 256;

const char usage_text[] =
    "Usage: tovras-pack --main NAME --output FILE [--launcher FILE] [--level N] [--threads N]\n"
    "                   [--icon FILE.ico] [--quiet] DIR\n"
    "       tovras-pack --list FILE.exe\n"
    "       tovras-pack --help | --version\n"
    "\n"
    "Packs the application folder DIR into one Windows executable that unpacks it\n"
    "and runs the export run_code of its main library.\n"
    "\n"
    "  --main NAME       the main library, a path relative to DIR ('/' or '\\')\n"
    "  --output FILE     the executable to write\n"
    "  --launcher FILE   the launcher template (default: tovras-launcher.exe beside\n"
    "                    tovras-pack, or ../share/tovras/tovras-launcher.exe)\n"
    "  --level N         zstd compression level, 1 to 22 (default 19)\n"
    "  --threads N       compression threads, 1 to 256 (default: all cores);\n"
    "                    the output does not depend on it\n"
    "  --icon FILE.ico   replace the template's icon\n"
    "  --quiet           print only errors\n"
    "  --list FILE.exe   list the entries of a packed executable\n";

// Values stay as the given text until pack_command converts them. An unset optional means that the
// option was absent, which differs from an empty value: --main= stores "" and counts as given.
struct options {
    std::optional<std::string> main, output, launcher, icon, list;
    std::optional<std::string> level, threads;
    std::optional<std::string> dir;
    bool quiet = false;
    bool help = false;
    bool version = false;
    bool other_than_list = false;  // an option that --list does not take
};

// Hands the status back so that a caller can report and leave in one statement.
int fail(const std::string& message, int status = status_error) {
    std::fprintf(stderr, "tovras-pack: error: %s\n", message.c_str());
    return status;
}

int usage_error(const std::string& message) { return fail(message + " (see tovras-pack --help)", status_usage); }

// Parses `args` into `o`; "" or the usage error.
std::string parse_options(const std::vector<std::string>& args, options& o) {
    // Ties an option's name to the member of options that holds its value, so that one loop serves
    // them all. A new option with a value needs a field there and a row in the table.
    struct valued {
        const char* name;
        std::optional<std::string> options::* field;
    };
    const valued with_value[] = {{"--main", &options::main},         {"--output", &options::output},
                                 {"--launcher", &options::launcher}, {"--icon", &options::icon},
                                 {"--level", &options::level},       {"--threads", &options::threads},
                                 {"--list", &options::list}};
    bool only_operands = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument and a lone - count as the folder, as does anything after --, which
        // allows a folder whose name starts with a dash.
        if (only_operands || arg.size() < 2 || arg[0] != '-') {
            if (o.dir) return "more than one folder given (" + *o.dir + ", " + arg + ")";
            o.dir = arg;
            o.other_than_list = true;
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
        } else {
            // Both --level=9 and --level 9 are accepted. Only the first = splits: --output=a=b.exe
            // gives the name --output and the value a=b.exe. Without an = the name is the whole
            // argument.
            const std::string name = arg.substr(0, arg.find('='));
            const valued* option = nullptr;
            for (const valued& v : with_value)
                if (name == v.name) option = &v;
            if (option == nullptr) return "unknown option " + name;
            std::string value;
            if (name.size() < arg.size()) {
                value = arg.substr(name.size() + 1);
            } else if (i + 1 < args.size()) {
                // The next argument is taken whatever it looks like, so --main --quiet names a
                // library --quiet. Advancing i keeps it from being read again as an option or a
                // folder.
                value = args[++i];
            } else {
                return name + " needs a value";
            }
            // Tests whether the optional is set, not its text, so a repeat is refused even after
            // an empty value.
            if (o.*(option->field)) return name + " given twice";
            o.*(option->field) = value;
            if (name != "--list") o.other_than_list = true;
        }
    }
    return "";
}

// A whole number from `low` to `high`, or none.
std::optional<unsigned> parse_number(const std::string& text, unsigned low, unsigned high) {
    // Six digits at most keep the value at 999999 or less, so the sum below cannot overflow. The
    // limit counts characters: 000019 gives 19, but 0000019 is refused.
    if (text.empty() || text.size() > 6) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

// The template beside the packer (the build tree, and an install that puts
// both in bin/), else in ../share/tovras/ relative to it (an install that
// keeps the Windows executable out of bin/).
std::string default_launcher(fs::path& launcher) {
    const fs::path self = own_executable_path();
    if (self.empty()) return "cannot tell where tovras-pack lies to find the launcher template: give --launcher FILE";
    const fs::path beside = self.parent_path() / "tovras-launcher.exe";
    const fs::path shared = self.parent_path() / ".." / "share" / "tovras" / "tovras-launcher.exe";
    std::error_code ec;
    // The order matters: a template beside the packer wins over the shared one. Passing ec keeps a
    // failed lookup from throwing.
    for (const fs::path& candidate : {beside, shared})
        if (fs::exists(candidate, ec)) {
            launcher = candidate;
            return "";
        }
    return "no launcher template at " + path_to_utf8(beside) + " nor at " + path_to_utf8(shared) +
           ": give --launcher FILE";
}

int list_command(const std::string& file) {
    archive_totals totals;
    const std::string error = list_archive(
        path_from_utf8(file),
        [](const std::string& name, uint64_t size) { std::printf("%14" PRIu64 "  %s\n", size, name.c_str()); },
        totals);
    // The entries may still wait in the buffer of stdout; flushing puts them ahead of an error on
    // stderr when both go to the same terminal.
    std::fflush(stdout);
    if (!error.empty()) return fail(file + ": " + error);
    // An archive of nothing but empty files has a total of 0, which must not become a divisor. 250
    // archive bytes for 1000 file bytes print as 25.0%.
    const double ratio = totals.bytes != 0 ? 100.0 * static_cast<double>(totals.archive_bytes) / totals.bytes : 0;
    std::printf("%" PRIu64 " files, %" PRIu64 " bytes; archive %" PRIu64 " bytes (%.1f%%)\n", totals.files,
                totals.bytes, totals.archive_bytes, ratio);
    return 0;
}

// The checks of --main: a regular file inside DIR that is an x86-64 DLL
// exporting run_code. Sets its archive name.
std::string check_main(const fs::path& dir, const std::string& dir_text, const std::string& argument,
                       std::string& main_name) {
    if (std::string why = main_archive_name(argument, main_name); !why.empty()) return "--main " + argument + ": " + why;
    const fs::path path = archive_name_path(dir, main_name);
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) return "--main " + argument + ": no such file in " + dir_text;
    if (!fs::is_regular_file(status)) return "--main " + argument + ": not a regular file";
    // canonical resolves links and "..", so a link inside DIR that points elsewhere is judged by
    // its target. It needs an existing path, hence the existence test before it.
    const fs::path root = fs::canonical(dir, ec), target = fs::canonical(path, ec);
    // mismatch compares whole path components, and the target lies inside when it matches root to
    // its end. With root /work/app, /work/app/bin/a.dll passes, while /work/app2/a.dll differs at
    // app2 and is refused.
    if (ec || std::mismatch(root.begin(), root.end(), target.begin(), target.end()).first != root.end())
        return "--main " + argument + ": leads outside " + dir_text;
    if (std::string why = check_main_library(path); !why.empty()) return path_to_utf8(path) + ": " + why;
    return "";
}

// Writes the packed executable to `temp`; "" or the error message.
std::string write_output(launcher_template& launcher, const std::vector<resource_leaf>& leaves,
                         const std::vector<archive_entry>& entries, const archive_settings& settings,
                         const fs::path& temp, const std::string& output_text, uint64_t& archive_size) {
    // Cleared so that the message below does not report the cause of an earlier, unrelated
    // failure.
    errno = 0;
    std::FILE* out = open_for_update(temp);
    if (out == nullptr) return output_text + ": cannot be written (" + std::strerror(errno) + ")";
    // Called only once the file is open. pack_command calls it again with an empty path after the
    // rename or the removal.
    remove_on_interrupt(temp);
    std::string input_error;  // the writer's, about an input file
    // The callback sorts failures by cause: a failed write to the stream goes back without its
    // prefix and leaves input_error empty, while other text is also kept in input_error for the
    // comparison at the end.
    std::string error = write_packed_exe(launcher, leaves, out, [&](std::FILE* stream, uint64_t& size) {
        std::string writer_error = write_archive(entries, settings, stream, &size);
        archive_size = size;
        // The writer's text for a failed write repeats that cause after this.
        const std::string write_failure = "cannot write the archive: ";
        // With the stream in error, "cannot write the archive: No space left on device" is cut to
        // "No space left on device", which the final message then puts in its parentheses.
        if (std::ferror(stream) != 0 && writer_error.starts_with(write_failure))
            return writer_error.substr(write_failure.size());
        input_error = writer_error;
        return writer_error;
    });
    errno = 0;
    // fclose flushes what is still buffered, so a full disk may show only here. The file is closed
    // in either case, but an earlier error keeps its place as the one reported.
    if (std::fclose(out) != 0 && error.empty()) error = std::strerror(errno);
    // Text equal to input_error concerns an input file and passes unchanged; other errors,
    // including one from fclose, are reported against the output.
    if (!error.empty() && error != input_error) error = output_text + ": cannot be written (" + error + ")";
    return error;
}

// Missing or malformed options end with status 2 before the file system is touched; what fails
// later ends with status 1. Messages about the folder and the output quote the user's own
// spelling, while the fs::path values serve the file calls.
int pack_command(const options& o) {
    if (!o.dir) return usage_error("missing the application folder DIR");
    if (!o.main) return usage_error("missing --main NAME");
    if (!o.output) return usage_error("missing --output FILE");
    archive_settings settings;
    if (o.level) {
        // Without --level, settings keeps the level that archive_settings starts with. The range
        // also stands in the message below and in usage_text.
        const auto level = parse_number(*o.level, 1, 22);
        if (!level) return usage_error("--level takes a whole number from 1 to 22, not " + *o.level);
        settings.level = static_cast<int>(*level);
    }
    // hardware_concurrency answers 0 when the count is unknown, which max raises to 1; a machine
    // with 384 threads is held to 256. An explicit --threads then replaces the result.
    settings.workers = std::max(1u, std::min(max_threads, std::thread::hardware_concurrency()));
    if (o.threads) {
        const auto threads = parse_number(*o.threads, 1, max_threads);
        if (!threads) return usage_error("--threads takes a whole number from 1 to 256, not " + *o.threads);
        settings.workers = *threads;
    }

    const fs::path dir = path_from_utf8(*o.dir);
    std::error_code ec;
    const fs::file_status dir_status = fs::status(dir, ec);
    if (!fs::exists(dir_status)) return fail(*o.dir + ": no such folder");
    if (!fs::is_directory(dir_status)) return fail(*o.dir + ": not a folder");

    // An output inside the folder would be packed into the next output.
    const fs::path output = path_from_utf8(*o.output);
    // weakly_canonical accepts a path whose last parts do not exist, as is usual for an output not
    // yet written.
    const fs::path root = fs::canonical(dir, ec), output_target = fs::weakly_canonical(output, ec);
    if (!ec && std::mismatch(root.begin(), root.end(), output_target.begin(), output_target.end()).first == root.end())
        return fail(*o.output + ": lies inside " + *o.dir + ", the folder being packed");

    std::string main_name;
    if (std::string error = check_main(dir, *o.dir, *o.main, main_name); !error.empty()) return fail(error);
    std::vector<archive_entry> entries;
    // Needs the main_name that check_main has just set, so the two calls cannot change places.
    if (std::string error = collect_application_files(dir, main_name, entries); !error.empty()) return fail(error);
    if (std::string error = check_archive_names(entries); !error.empty()) return fail(*o.dir + ": " + error);

    fs::path launcher_path;
    if (o.launcher) {
        launcher_path = path_from_utf8(*o.launcher);
    } else if (std::string error = default_launcher(launcher_path); !error.empty()) {
        return fail(error);
    }
    const std::string launcher_text = path_to_utf8(launcher_path);
    launcher_template launcher;
    if (std::string error = open_launcher_template(launcher_path, launcher); !error.empty())
        return fail(launcher_text + ": " + error);
    // A copy, so that the icon and archive changes leave launcher.leaves as read. Template leaves
    // still get their bytes through launcher.reader, so launcher has to live until write_output is
    // done.
    std::vector<resource_leaf> leaves = launcher.leaves;
    if (o.icon) {
        std::vector<icon_image> images;
        if (std::string error = read_ico_file(path_from_utf8(*o.icon), images); !error.empty())
            return fail(*o.icon + ": " + error);
        // The message names the template, not the icon file, because what can fail here is reading
        // the old icon groups.
        if (std::string error = replace_icon_group(leaves, images, launcher.reader); !error.empty())
            return fail(launcher_text + ": " + error);
    }
    // Adds only a place for the archive; its bytes are produced during write_output by the
    // callback there.
    set_archive_leaf(leaves);

    // The final rename could not put a file in place of a folder, and without this test that would
    // show only after all the compression.
    if (fs::is_directory(output, ec)) return fail(*o.output + ": is a folder");
    if (launcher.signed_image && !o.quiet)
        std::fprintf(stderr,
                     "tovras-pack: warning: %s: the Authenticode signature of the template is removed, since "
                     "embedding the archive changes what it signs; sign %s afterwards\n",
                     launcher_text.c_str(), o.output->c_str());

    progress_display display = start_progress(o.quiet ? nullptr : stderr, stderr_is_terminal());
    // The callback holds a reference to display, which therefore has to stay in scope until
    // write_output returns.
    settings.on_progress = [&display](const archive_progress& p) { show_progress(display, p); };
    uint64_t bytes_in = 0;
    for (const archive_entry& e : entries) bytes_in += fs::file_size(e.source, ec);

    fs::path temp = output;
    // Extending the output's own path keeps the temporary in the same folder, so the rename need
    // not cross file systems. Process 4711 writing app.exe uses app.exe.4711.tmp, which keeps
    // concurrent runs apart.
    temp += "." + std::to_string(current_process_id()) + ".tmp";
    uint64_t archive_size = 0;
    std::string error = write_output(launcher, leaves, entries, settings, temp, *o.output, archive_size);
    if (error.empty()) {
        // The output's name is first touched here, after the temporary has been written and
        // closed, so a failure before this leaves an existing output as it was.
        fs::rename(temp, output, ec);
        if (ec) error = *o.output + ": cannot be written (" + ec.message() + ")";
    }
    if (!error.empty()) {
        clear_progress(display);
        // May overwrite ec, which is harmless because the error text was already built from it.
        fs::remove(temp, ec);
        remove_on_interrupt({});
        return fail(error);
    }
    remove_on_interrupt({});
    show_summary(display, *o.output, entries.size(), bytes_in, archive_size);
    return 0;
}

}  // namespace

// --help wins over --version, and both win over --list and packing.
int run_tovras_pack(const std::vector<std::string>& args) {
    options o;
    // All arguments are parsed first, so a usage error is reported even when --help is among them.
    if (std::string error = parse_options(args, o); !error.empty()) return usage_error(error);
    if (o.help) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    if (o.version) {
        // The macro is joined to the text by literal concatenation, so a build that defines it has
        // to supply a string literal.
        std::puts("tovras-pack " TOVRAS_PACK_VERSION);
        return 0;
    }
    if (o.list) {
        if (o.other_than_list) return usage_error("--list takes no other options and no folder");
        return list_command(*o.list);
    }
    return pack_command(o);
}

}  // namespace tovras

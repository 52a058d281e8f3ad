// The command in the order it runs: the command line read, then for a
// pack its plan, every refusal of which is printed before the status of
// the worst; only a plan without one is written, through a temporary file
// that an error removes.
#include "packer/command/pack_command.h"

#include <algorithm>  // std::max, std::min
#include <cstdio>     // std::fprintf, std::fputs, std::puts
#include <thread>     // std::thread::hardware_concurrency

#include "packer/command/command_line.h"
#include "packer/command/pack_plan.h"
#include "packer/command/progress.h"
#include "packer/command/reader_commands.h"
#include "packer/command/refusals.h"
#include "packer/command/usage.h"
#include "packer/os/os_services.h"
#include "packer/os/utf8_path.h"
#include "packer/output/packed_executable.h"

#ifndef TOVRAS_PACK_VERSION
// The fallback for a build that defines no version. It has to be a string literal, quotes
// included, because run_tovras_pack joins it to "tovras-pack " by placing the two literals side by
// side.
#define TOVRAS_PACK_VERSION "0.0.0"
#endif

namespace tovras {

namespace {

// Prints each of `lines` as a message of `kind` ("warning", "note").
void tell(const char* kind, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) std::fprintf(stderr, "tovras-pack: %s: %s\n", kind, line.c_str());
}

// Answers the compression settings of `request`: its level, and its threads
// or every core, at most 256.
archive_settings compression(const pack_request& request) {
    archive_settings settings;
    settings.level = request.level;
    settings.workers = request.threads.value_or(std::max(1u, std::min(max_threads, std::thread::hardware_concurrency())));
    return settings;
}

// Answers the bytes of the files that `entries` pack.
uint64_t bytes_in(const std::vector<archive_entry>& entries) {
    uint64_t total = 0;
    for (const archive_entry& e : entries) total += e.content != nullptr ? e.content->size() : e.size.value_or(0);
    return total;
}

int pack(const pack_request& request) {
    pack_plan plan = plan_pack(request);
    if (!request.quiet) {
        tell("warning", plan.warnings);
        tell("note", plan.notes);
    }
    if (!plan.refusals.empty()) return report(plan.refusals);
    if (plan.launcher.signed_image && !request.quiet)
        std::fprintf(stderr,
                     "tovras-pack: warning: %s: the Authenticode signature of the template is removed, since "
                     "embedding the archive changes what it signs; sign %s afterwards\n",
                     plan.launcher_text.c_str(), request.output.c_str());

    progress_display display = start_progress(request.quiet ? nullptr : stderr, stderr_is_terminal());
    archive_settings settings = compression(request);
    settings.on_progress = [&display](const archive_progress& p) { show_progress(display, p); };
    uint64_t archive_size = 0;
    if (pack_error error = write_packed_executable(plan.output, plan.launcher, plan.leaves, plan.entries, settings,
                                                   plan.seal_mode, archive_size)) {
        clear_progress(display);
        return report({error});
    }
    show_summary(display, request.output, plan.entries.size(), bytes_in(plan.entries), archive_size,
                 plan.output.exists ? path_to_utf8(plan.output.path.filename()) : "", plan.collected, plan.told);
    return 0;
}

}  // namespace

int run_tovras_pack(const std::vector<std::string>& args) {
    if (args.empty()) {  // a first try without arguments: the whole usage, not one line of it
        std::fputs(usage_text.c_str(), stderr);
        return status_usage;
    }
    command c;
    if (pack_error error = read_command_line(args, c)) return report({error});
    switch (c.kind) {
        case command_kind::help: std::fputs(usage_text.c_str(), stdout); return 0;
        case command_kind::version: std::puts("tovras-pack " TOVRAS_PACK_VERSION); return 0;
        case command_kind::list: return list_command(c.file);
        case command_kind::verify: return verify_command(c.file);
        case command_kind::extract: return extract_command(c.file, c.dir);
        case command_kind::pack: break;
    }
    return pack(c.pack);
}

}  // namespace tovras

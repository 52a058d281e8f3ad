// Each step adds its refusals to the plan and goes on, so that one attempt
// reports every refusal; a step that needs what an earlier one could not
// give is skipped. Files are named in messages as the command line gave them.
#include "packer/command/pack_plan.h"

#include <algorithm>     // std::mismatch, std::replace
#include <cerrno>        // ENOENT
#include <cstring>       // std::strerror
#include <filesystem>    // std::filesystem
#include <optional>      // std::optional
#include <system_error>  // std::error_code

#include "archive/cache_record.h"
#include "archive/program_record.h"
#include "archive/unicode.h"
#include "packer/carried/ico_file.h"
#include "packer/carried/manifest.h"
#include "packer/carried/version_resource.h"
#include "packer/command/template_choice.h"
#include "packer/inputs/app_files.h"
#include "packer/inputs/dll_folders.h"
#include "packer/inputs/import_check.h"
#include "packer/inputs/main_library.h"
#include "packer/os/os_services.h"
#include "packer/os/utf8_path.h"
#include "pe/icon_group.h"

namespace fs = std::filesystem;

namespace tovras {

namespace {

// The new icon group's id when the template has none: the lowest, since
// Explorer shows an executable's first group.
constexpr uint16_t icon_group_id = 1;

// The templates' file names, beside tovras-pack or in ../share/tovras/.
const char windowed_template_name[] = "tovras-launcher.exe";
const char console_template_name[] = "tovras-launcher-console.exe";

// Keeps `error` among the plan's refusals; answers whether there was none.
bool check(pack_plan& plan, pack_error error) {
    if (!error) return true;
    plan.refusals.push_back(std::move(error));
    return false;
}

// Answers the reason that `ec` gives for a path with no file, the
// system's "No such file or directory" when it gives none.
std::string missing_reason(const std::error_code& ec) { return ec ? ec.message() : std::strerror(ENOENT); }

// Answers in `name` the folder of the cache mode: --cache-name NAME, or
// the output's file name without ".exe" in any letter case. Fails with kind
// usage when the latter is not a plain Windows file name.
pack_error cache_folder_name(const pack_request& r, std::u16string& name) {
    if (r.cache_name) {
        name = *r.cache_name;
        return {};
    }
    std::string text = path_to_utf8(path_from_utf8(r.output).filename());
    if (text.size() >= 4 && ascii_lower_case(text.substr(text.size() - 4)) == ".exe") text.resize(text.size() - 4);
    if (utf8_to_utf16(text, name) && cache_name_plain(name.data(), static_cast<uint32_t>(name.size()))) return {};
    return usage_error("the cache name " + quote(text) + " from --output " + r.output +
                       " is not a plain Windows file name: give --cache-name NAME");
}

// Checks that the application folder `dir` (`text` as given) is a folder.
pack_error check_folder(const fs::path& dir, const std::string& text) {
    std::error_code ec;
    const fs::file_status status = fs::status(dir, ec);
    if (!fs::exists(status)) return about_file(text, unreadable_error(missing_reason(ec)));
    if (!fs::is_directory(status)) return input_error(text + ": not a folder");
    return {};
}

// The checks of --main: a regular file inside DIR, left out by none of
// `excludes`, that is an x86-64 DLL exporting run_code or an x86-64
// program. Sets its archive name, `image`, its bytes as read once, and
// `entry`, what it is; fails with kind usage for an exclude, otherwise with
// kind input.
pack_error check_main(const fs::path& dir, const std::string& dir_text, const std::string& argument,
                      const std::vector<exclude_pattern>& excludes, std::string& main_name,
                      std::vector<uint8_t>& image, main_entry& entry) {
    const std::string option = "--main " + argument + ": ";
    if (pack_error why = main_archive_name(argument, main_name)) return input_error(option + why.text);
    if (const exclude_pattern* pattern = excluding_pattern(excludes, main_name))
        return usage_error("--exclude " + pattern->text + " would leave out the main entry " + main_name);
    const fs::path path = archive_name_path(dir, main_name);
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) return about_file(path_to_utf8(path), unreadable_error(missing_reason(ec)));
    if (!fs::is_regular_file(status)) return input_error(option + "not a regular file");
    const fs::path root = fs::canonical(dir, ec), target = fs::canonical(path, ec);
    if (ec || std::mismatch(root.begin(), root.end(), target.begin(), target.end()).first != root.end())
        return input_error(option + "leads outside " + dir_text);
    return about_file(path_to_utf8(path), check_main_entry(path, image, entry));
}

// The application folder's files: the main entry, read once and checked,
// then every other file below DIR, measured, without the output's own.
// Sets plan.main_image and plan.main once the entry passes, and
// plan.entries once the files do.
void plan_application_files(const pack_request& r, const fs::path& dir, std::string& main_name, pack_plan& plan) {
    std::vector<uint8_t> image;
    main_entry entry;
    if (!check(plan, check_main(dir, r.dir, r.main, r.excludes, main_name, image, entry))) return;
    plan.main_image = std::make_unique<std::vector<uint8_t>>(std::move(image));
    plan.main = entry;
    std::vector<archive_entry> entries;
    if (!check(plan, collect_application_files(dir, main_name, entries, r.excludes))) return;
    entries.front().content = plan.main_image.get();
    leave_out_output(plan.output, entries);
    plan.entries = std::move(entries);
}

// The folders that DLLs are collected from: those of --dll-path, then the
// toolchain's, with their files listed.
dll_folders plan_dll_folders(const pack_request& r, pack_plan& plan) {
    dll_folders search;
    for (const std::string& folder : r.dll_paths) check(plan, add_dll_path(search, folder));
    if (r.toolchain) check(plan, add_toolchain_folders(search, *r.toolchain));
    check(plan, index_dll_folders(search));
    return search;
}

// The DLLs that the main library needs: those found in `search` collected
// into the entries, which are then checked as the archive takes their
// names; each one the run would lack a warning, or with --strict a refusal.
void plan_imports(const pack_request& r, const std::string& main_name, const dll_folders& search, pack_plan& plan) {
    const import_findings findings = check_imports(plan.entries, main_name, search);
    for (const auto& [entry, folder] : findings.collected) {
        plan.entries.push_back(entry);
        std::string shown = entry.name;  // as --main takes it
        std::replace(shown.begin(), shown.end(), '\\', '/');
        plan.collected.emplace_back(shown, folder);
    }
    sort_after_main(plan.entries);
    if (archive_error error = check_archive_names(plan.entries)) check(plan, about_file(r.dir, input_error(error.text)));
    for (const std::string& problem : findings.problems)
        if (r.strict)
            check(plan, input_error(problem));
        else
            plan.warnings.push_back(problem);
    plan.notes = findings.notes;
}

// Finds the template `name` beside the packer (the build tree, and an
// install that puts both in bin/), else in ../share/tovras/ relative to it
// (an install that keeps the Windows executables out of bin/). Fails with
// kind input when neither holds one.
pack_error default_launcher(const char* name, fs::path& launcher) {
    const fs::path self = own_executable_path();
    if (self.empty())
        return input_error("cannot tell where tovras-pack lies to find the launcher template: give --launcher FILE");
    const fs::path beside = self.parent_path() / name;
    const fs::path shared = self.parent_path() / ".." / "share" / "tovras" / name;
    std::error_code ec;
    for (const fs::path& candidate : {beside, shared})
        if (fs::exists(candidate, ec)) {
            launcher = candidate;
            return {};
        }
    return input_error("no launcher template at " + path_to_utf8(beside) + " nor at " + path_to_utf8(shared) +
                       ": give --launcher FILE");
}

// The template: --launcher FILE, or the default one of the kind asked for
// or, for a program, of its subsystem. Sets `path` when there is one;
// answers whether it opened and passed.
bool plan_template(const pack_request& r, fs::path& path, pack_plan& plan) {
    const main_entry* program = plan.packs_a_program() ? &plan.main : nullptr;
    const bool console = console_template(r, program);
    if (r.launcher)
        path = path_from_utf8(*r.launcher);
    else if (!check(plan, default_launcher(console ? console_template_name : windowed_template_name, path)))
        return false;
    plan.launcher_text = path_to_utf8(path);
    if (!check(plan, about_file(plan.launcher_text, pe_failure(open_pe_template(path, plan.launcher))))) return false;
    check(plan, check_program_template(r, console, program, plan.launcher, plan.launcher_text));
    plan.told.push_back(template_told(r, console, program, plan.launcher, plan.launcher_text));
    return true;
}

// Answers in `images` the icon of the program `image`: its first icon
// group's images, none when it has none.
pack_error program_icon(const std::vector<uint8_t>& image, std::vector<icon_image>& images) {
    file_reader reader;
    std::vector<resource_leaf> leaves;
    pe_error error = read_image_resources(image, reader, leaves);
    if (!error) error = read_icon_group(leaves, reader, images);
    if (error) return input_error(error.text + "; --icon FILE gives the launcher another");
    return {};
}

// The icon: --icon FILE's, else a program's own, in place of the
// template's. Without a template the icon file is still checked.
void plan_icon(const pack_request& r, bool have_launcher, const std::string& main_text, pack_plan& plan) {
    std::vector<icon_image> images;
    if (r.icon) {
        if (!check(plan, about_file(*r.icon, read_ico_file(path_from_utf8(*r.icon), images)))) return;
    } else if (!plan.packs_a_program() || !check(plan, about_file(main_text, program_icon(*plan.main_image, images)))) {
        return;
    }
    if (!have_launcher || images.empty()) return;
    if (pe_error error = replace_icon_group(plan.leaves, images, icon_group_id, plan.launcher.reader))
        check(plan, about_file(plan.launcher_text, input_error(error.text)));
}

// A program's own execution level, given to the launcher's manifest when
// it asks for elevation and neither --uac-admin nor --manifest FILE says
// otherwise. An elevated run never uses the cache, so with --cache it is
// refused as a manifest file asking for elevation is.
void plan_program_level(const pack_request& r, bool have_launcher, const std::string& main_text, pack_plan& plan) {
    if (!plan.packs_a_program() || r.uac_admin || r.manifest) return;
    std::string level;
    if (pack_error error = program_execution_level(*plan.main_image, level)) {
        plan.warnings.push_back(main_text + ": " + error.text + ", so the launcher asks for no elevation for it; "
                                "--uac-admin or --manifest FILE asks for it");
        return;
    }
    if (!asks_for_elevation(level)) return;
    if (r.cache) {
        check(plan, about_file(main_text, input_error("its manifest's requestedExecutionLevel level=\"" + level +
                                                      "\" asks for elevation, and an elevated run never uses the "
                                                      "cache of --cache: pack it without --cache")));
        return;
    }
    if (have_launcher &&
        check(plan, about_file(plan.launcher_text, set_execution_level(plan.leaves, plan.launcher.reader, level,
                                                                       "the level of " + r.main))))
        plan.told.push_back("the launcher asks for elevation (" + level + "), as " + r.main + "'s manifest does");
}

// What the exe carries beside the archive, put among plan.leaves: the
// icon, the manifest (elevated, or the user's) and the version
// information, a program's own where the options give none. Without a
// template the icon and the manifest file are still checked, into leaves
// of none.
void plan_carried(const pack_request& r, bool have_launcher, const fs::path& main_path, pack_plan& plan) {
    plan.leaves = plan.launcher.leaves;
    const std::string main_text = path_to_utf8(main_path);
    plan_icon(r, have_launcher, main_text, plan);
    plan_program_level(r, have_launcher, main_text, plan);
    if (r.uac_admin && have_launcher)
        check(plan, about_file(plan.launcher_text, require_administrator(plan.leaves, plan.launcher.reader)));
    if (r.manifest) {
        std::string level;
        pack_error error = use_manifest_file(path_from_utf8(*r.manifest), plan.leaves, &level);
        if (!error && r.cache && (level == "requireAdministrator" || level == "highestAvailable"))
            error = input_error("its requestedExecutionLevel level=\"" + level +
                                "\" asks for elevation, and an elevated run never uses the cache of --cache: give "
                                "level=\"asInvoker\" or pack without --cache");
        check(plan, about_file(*r.manifest, error));
    }
    if (plan.main_image)
        check(plan, about_file(main_text, add_version_resource(*plan.main_image, r.version,
                                                               path_to_utf8(plan.output.path.filename()),
                                                               plan.leaves)));
}

// The archive's resources: the archive streamed, the seal reserved, in
// the cache mode the cache record and for a program the program record,
// all of which is known before the archive is written. A template's own
// records (a packed exe's) are dropped.
void plan_archive_leaves(const pack_request& r, const std::u16string& cache_name, pack_plan& plan) {
    set_streamed_leaf(plan.leaves, archive_resource_type, archive_resource_id);
    set_reserved_leaf(plan.leaves, archive_resource_type, seal_resource_id, seal_size);
    if (r.cache)
        set_leaf_bytes(plan.leaves, archive_resource_type, cache_record_resource_id,
                       cache_record_bytes(cache_record_of(plan.entries, cache_name)));
    else
        remove_leaf(plan.leaves, archive_resource_type, cache_record_resource_id);
    if (plan.packs_a_program() && !plan.entries.empty())
        set_leaf_bytes(plan.leaves, archive_resource_type, program_record_resource_id,
                       program_record_bytes(program_record_of(plan.entries)));
    else
        remove_leaf(plan.leaves, archive_resource_type, program_record_resource_id);
    plan.seal_mode = r.cache ? seal_mode_cache : seal_mode_per_run;
}

}  // namespace

pack_plan plan_pack(const pack_request& request) {
    pack_plan plan;
    // First of all, as a linker refuses it: nothing is created and no warning comes before.
    if (!check(plan, check_output_folder(request.output))) return plan;
    std::u16string cache_name;
    if (request.cache) check(plan, cache_folder_name(request, cache_name));
    const fs::path dir = path_from_utf8(request.dir);
    const bool have_dir = check(plan, check_folder(dir, request.dir));
    check(plan, examine_output(request.output, dir, plan.output));
    std::string main_name;
    if (have_dir) plan_application_files(request, dir, main_name, plan);
    const dll_folders search = plan_dll_folders(request, plan);
    if (!plan.entries.empty()) plan_imports(request, main_name, search, plan);
    fs::path launcher_path;
    const bool have_launcher = plan_template(request, launcher_path, plan);
    plan_carried(request, have_launcher, archive_name_path(dir, main_name), plan);
    plan_archive_leaves(request, cache_name, plan);
    if (!plan.entries.empty() && have_launcher) {
        const std::optional<fs::path> icon =
            request.icon ? std::optional<fs::path>(path_from_utf8(*request.icon)) : std::nullopt;
        check(plan, check_output(plan.output, launcher_path, icon, plan.entries, request.force));
    }
    return plan;
}

}  // namespace tovras

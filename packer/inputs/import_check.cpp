// The launcher loads the main library by its full path and Windows looks for
// what it imports beside it, then in the system's folders; a DLL anywhere
// else in the folder is not found, so only those beside it are walked, and
// a collected one goes there too.
#include "packer/inputs/import_check.h"

#include <map>     // std::map
#include <utility> // std::move

#include "archive/unicode.h"
#include "packer/inputs/system_libraries.h"
#include "packer/os/utf8_path.h"
#include "pe/file_reader.h"
#include "pe/pe_image.h"
#include "pe/pe_imports.h"

namespace fs = std::filesystem;

namespace tovras {

namespace {

// Answers the folder of an entry name with its closing backslash, "" at the top.
std::string folder_part(const std::string& entry_name) {
    const size_t slash = entry_name.rfind('\\');
    return slash == std::string::npos ? std::string() : entry_name.substr(0, slash + 1);
}

// Answers an entry name as messages show it, with '/' like --main takes it.
std::string shown(std::string entry_name) {
    for (char& c : entry_name)
        if (c == '\\') c = '/';
    return entry_name;
}

// "a", "a and b", "a, b and c".
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i != 0) text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

// Answers why the image of `reader` cannot be loaded into an x86-64 process,
// or "" when it can; reads its headers into `h`.
std::string unloadable_reason(file_reader& reader, pe_headers& h) {
    if (pe_error error = read_pe_headers(reader, h)) return error.text;
    if (h.machine != machine_amd64)
        return "it is built for " + machine_name(h.machine) + " (machine " + machine_number(h.machine) + "), not x86-64";
    if (pe_error error = check_x64_pe32plus(h)) return error.text;
    return {};
}

// Opens the file of `entry` for the walk: its content when it was read
// whole before, the file at its planned size when that was measured, else
// the file, measured now for the archive too.
pe_error open_entry(archive_entry& entry, file_reader& reader) {
    if (entry.content != nullptr) {
        open_memory_reader(*entry.content, reader);
        return {};
    }
    if (entry.size) return open_file_reader(entry.source, *entry.size, reader);
    pe_error error = open_file_reader(entry.source, reader);
    if (!error) entry.size = reader.size;
    return error;
}

enum class verdict { loaded, windows, universal_crt, missing, unloadable };

// A DLL name the walk meets: what becomes of it, and the files that import
// it in the order met.
struct imported_dll {
    verdict outcome = verdict::loaded;
    std::string spelling;  // as the first importer's table spells it
    std::string file;      // the folder's file, for one that cannot be loaded
    std::string why;       // and the reason
    std::vector<std::string> importers;
};

// Answers what to do about a DLL that the run lacks, for the missing warning.
std::string missing_advice(const std::string& dll, const std::string& main_shown) {
    switch (runtime_family_of(dll)) {
        case runtime_family::mingw:
            return ": it comes with the mingw-w64 toolchain and must be shipped beside " + main_shown +
                   "; --toolchain COMPILER (the compiler that built it) or --dll-path DIR collects it";
        case runtime_family::visual_cpp:
            return ": the run will fail unless the target system has the Visual C++ runtime installed (Microsoft's "
                   "Visual C++ Redistributable) or it is shipped beside " + main_shown;
        case runtime_family::other: break;
    }
    return ": it must be shipped beside " + main_shown + "; --dll-path DIR collects it from the folder DIR that holds it";
}

// Appends `item` unless `items` has it.
void add_once(std::vector<std::string>& items, const std::string& item) {
    for (const std::string& known : items)
        if (known == item) return;
    items.push_back(item);
}

}  // namespace

import_findings check_imports(const std::vector<archive_entry>& entries, const std::string& main_name,
                              const dll_folders& search) {
    import_findings findings;
    const std::string main_folder = folder_part(main_name);
    const std::string main_shown = shown(main_name);
    std::map<std::string, size_t> beside;     // compare form of the file name -> entry
    std::map<std::string, size_t> elsewhere;  // the same for files in other folders; the first by name
    size_t main_index = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string& name = entries[i].name;
        if (name == main_name) main_index = i;
        const std::string folder = folder_part(name);
        (folder == main_folder ? beside : elsewhere).emplace(compare_form(name.substr(folder.size())), i);
    }

    std::map<std::string, imported_dll> met;  // by compare form
    std::vector<std::string> order;
    // The files to read, each once: the main library, then each DLL as it
    // is met, with the name it was met as and, for one collected, its folder.
    struct to_walk {
        archive_entry file;
        std::string key;     // "" for the main library
        std::string shown;   // as a message names the file when it cannot be loaded
        std::string folder;  // of a collected one, as the summary shows it; "" for the folder's own
    };
    std::vector<to_walk> queue = {{entries[main_index], "", "", ""}};
    // Judges a DLL name met for the first time; queues a file of the folder,
    // or one to collect, to walk.
    auto judge = [&](const std::string& key, imported_dll& dll) {
        const auto found = beside.find(key);
        if (found != beside.end()) {
            if (found->second != main_index)
                queue.push_back({entries[found->second], key, shown(entries[found->second].name), ""});
            return;
        }
        switch (classify_system_library(dll.spelling)) {
            case system_library::windows: dll.outcome = verdict::windows; return;
            case system_library::universal_crt: dll.outcome = verdict::universal_crt; return;
            case system_library::no: break;
        }
        const auto held = search.files.find(key);
        if (held == search.files.end()) {
            dll.outcome = verdict::missing;
            return;
        }
        queue.push_back({{main_folder + held->second.name, held->second.source}, key,
                         path_to_utf8(held->second.source), search.folders[held->second.folder].text});
    };
    for (size_t next = 0; next < queue.size(); ++next) {
        // A copy: judging may grow the queue.
        to_walk item = queue[next];
        const std::string importer = shown(item.file.name);
        file_reader reader;
        pe_headers h;
        std::vector<pe_import> imports;
        if (!item.key.empty()) {
            // A DLL that cannot be loaded is a problem of the name that needs it, and is not collected.
            imported_dll& dll = met.at(item.key);
            if (pe_error error = open_entry(item.file, reader))
                dll.why = error.text;
            else
                dll.why = unloadable_reason(reader, h);
            if (!dll.why.empty()) {
                dll.outcome = verdict::unloadable;
                dll.file = item.shown;
                continue;
            }
            if (!item.folder.empty()) findings.collected.emplace_back(item.file, item.folder);
        }
        pe_error error;
        if (item.key.empty()) {
            error = open_entry(item.file, reader);
            if (!error) error = read_pe_headers(reader, h);
        }
        if (!error) error = read_imported_dlls(reader, h, imports);
        if (error) {
            findings.problems.push_back(importer + ": the DLLs it imports cannot be read (" + error.text + ")");
            continue;
        }
        for (const pe_import& import : imports) {
            const std::string key = compare_form(import.dll);
            auto [at, fresh] = met.try_emplace(key);
            if (fresh) {
                at->second.spelling = import.dll;
                order.push_back(key);
                judge(key, at->second);
            }
            add_once(at->second.importers, import.delayed ? importer + " (delay-load)" : importer);
        }
    }

    std::vector<std::string> ucrt_importers;
    for (const std::string& key : order) {
        const imported_dll& dll = met.at(key);
        const std::string importers = joined(dll.importers);
        if (dll.outcome == verdict::universal_crt) {
            for (const std::string& importer : dll.importers) add_once(ucrt_importers, importer);
        } else if (dll.outcome == verdict::unloadable) {
            findings.problems.push_back(dll.file + ", imported by " + importers + ", cannot be loaded: " + dll.why);
        } else if (dll.outcome == verdict::missing) {
            std::string text = dll.spelling + ", imported by " + importers + ", is neither beside " + main_shown +
                               " nor a Windows system library" +
                               (search.folders.empty() ? "" : ", nor in a folder of --dll-path or --toolchain") +
                               missing_advice(dll.spelling, main_shown);
            if (const auto other = elsewhere.find(key); other != elsewhere.end())
                text += "; the folder has it as " + shown(entries[other->second].name) + ", but it must lie beside " +
                        main_shown;
            findings.problems.push_back(std::move(text));
        }
    }
    if (!ucrt_importers.empty())
        findings.notes.push_back("the Universal C Runtime (ucrtbase.dll, api-ms-win-crt-*), imported by " +
                                 joined(ucrt_importers) + ", is part of Windows from Windows 10 on; Windows Vista "
                                 "to 8.1 need its update (KB2999226) installed");
    return findings;
}

}  // namespace tovras

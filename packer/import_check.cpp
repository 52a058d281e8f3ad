// The launcher loads the main library by its full path and Windows looks for
// what it imports beside it, then in the system's folders; a DLL anywhere
// else in the folder is not found, so only those beside it are walked.
#include "packer/import_check.h"

#include <cstdio>  // std::snprintf
#include <map>     // std::map

#include "archive/unicode.h"
#include "packer/system_libraries.h"
#include "pe/file_reader.h"
#include "pe/pe_image.h"
#include "pe/pe_imports.h"

namespace tovras {

namespace {

// A file or DLL name in the form that Windows compares: folded when it is
// UTF-8, else its bytes with ASCII letters folded.
std::string compare_form(const std::string& name) {
    std::u16string units;
    if (utf8_to_utf16(name, units)) return utf16_to_utf8(fold_case(units));
    std::string folded = name;
    for (char& c : folded)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return folded;
}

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

// Answers the name of a COFF machine type that DLLs are built for.
std::string machine_name(uint16_t machine) {
    switch (machine) {
        case 0x014C: return "x86";
        case 0xAA64: return "ARM64";
        case 0x01C4: return "ARM";
        case 0x0200: return "Itanium";
        default: return "another machine";
    }
}

// Answers why the image of `reader` cannot be loaded into an x86-64 process,
// or "" when it can; reads its headers into `h`.
std::string unloadable_reason(file_reader& reader, pe_headers& h) {
    if (pe_error error = read_pe_headers(reader, h)) return error.text;
    if (h.machine != machine_amd64) {
        char machine[8];
        std::snprintf(machine, sizeof machine, "0x%04x", h.machine);
        return "it is built for " + machine_name(h.machine) + " (machine " + machine + "), not x86-64";
    }
    if (pe_error error = check_x64_pe32plus(h)) return error.text;
    return {};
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

// Appends `item` unless `items` has it.
void add_once(std::vector<std::string>& items, const std::string& item) {
    for (const std::string& known : items)
        if (known == item) return;
    items.push_back(item);
}

}  // namespace

import_findings check_imports(const std::vector<archive_entry>& entries, const std::string& main_name) {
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
    std::vector<size_t> queue = {main_index};
    // Judges a DLL name met for the first time; queues a file of the folder to walk.
    auto judge = [&](const std::string& key, imported_dll& dll) {
        const auto found = beside.find(key);
        if (found == beside.end()) {
            switch (classify_system_library(dll.spelling)) {
                case system_library::windows: dll.outcome = verdict::windows; break;
                case system_library::universal_crt: dll.outcome = verdict::universal_crt; break;
                case system_library::no: dll.outcome = verdict::missing; break;
            }
            return;
        }
        if (found->second == main_index) return;
        file_reader reader;
        pe_headers h;
        if (pe_error error = open_file_reader(entries[found->second].source, reader))
            dll.why = error.text;
        else
            dll.why = unloadable_reason(reader, h);
        if (dll.why.empty()) {
            queue.push_back(found->second);
        } else {
            dll.outcome = verdict::unloadable;
            dll.file = shown(entries[found->second].name);
        }
    };
    for (size_t next = 0; next < queue.size(); ++next) {
        const archive_entry& file = entries[queue[next]];
        const std::string importer = shown(file.name);
        file_reader reader;
        pe_headers h;
        std::vector<pe_import> imports;
        pe_error error = open_file_reader(file.source, reader);
        if (!error) error = read_pe_headers(reader, h);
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
                               " nor a Windows system library: the run will fail unless the target system "
                               "provides it (e.g. a Visual C++ runtime)";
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

// The template of a program follows its subsystem because the launcher
// starts it in a process of its own: a windowed launcher starting a console
// program has it open a console window of its own, and a console launcher
// starting a GUI program shows an empty console.
#include "packer/command/template_choice.h"

#include <string>  // std::string, std::to_string

#include "packer/readers/packed_archive.h"
#include "pe/pe_image.h"

namespace tovras {

namespace {

std::string subsystem_text(uint16_t subsystem) { return "subsystem " + std::to_string(subsystem); }

// Answers the refusal of a template of subsystem `launcher`, asked for as
// `asked` says ("--console gives a console launcher (...)"), for the
// program `program_text` of subsystem `program`; `instead` says what to
// give. A GUI launcher of a console program opens a console window of the
// program's own, and a console launcher of a GUI program an empty console.
pack_error template_mismatch(const std::string& asked, uint16_t launcher, const std::string& program_text,
                             uint16_t program, const std::string& instead) {
    std::string why;
    if (launcher == subsystem_windows_cui && program == subsystem_windows_gui)
        why = "it would show an empty console beside the program; ";
    else if (launcher == subsystem_windows_gui && program == subsystem_windows_cui)
        why = "the program would open a console window of its own; ";
    return usage_error(asked + ", and " + program_text + " is a " + subsystem_name(program) + " program (" +
                       subsystem_text(program) + "): " + why + instead + ", and the launcher follows the program");
}

}  // namespace

bool console_template(const pack_request& r, const main_entry* program) {
    if (r.choice != template_choice::unspecified) return r.choice == template_choice::console;
    return program != nullptr && program->subsystem == subsystem_windows_cui;
}

pack_error check_program_template(const pack_request& r, bool console, const main_entry* main,
                                  const pe_template& opened, const std::string& launcher_text) {
    if (main == nullptr) return {};
    const uint16_t program = main->subsystem;
    if (r.launcher) {
        const uint16_t launcher = opened.headers.subsystem;
        if (launcher == program) return {};
        return template_mismatch("--launcher " + launcher_text + " is a " + subsystem_name(launcher) +
                                     " launcher (" + subsystem_text(launcher) + ")",
                                 launcher, r.main, program,
                                 "give a template of " + subsystem_text(program) + ", or no --launcher");
    }
    const uint16_t launcher = console ? subsystem_windows_cui : subsystem_windows_gui;
    if (r.choice == template_choice::unspecified || launcher == program) return {};
    const std::string asked = console ? "--console gives a console launcher (Windows CUI, "
                                      : "--windowed gives a windowed launcher (Windows GUI, ";
    return template_mismatch(asked + subsystem_text(launcher) + ")", launcher, r.main, program,
                             console ? "give --windowed, or neither" : "give --console, or neither");
}

std::string template_told(const pack_request& r, bool console, const main_entry* program,
                          const pe_template& launcher, const std::string& launcher_text) {
    const std::string kind = console ? "console" : "windowed";
    if (r.launcher)
        return "template: " + launcher_text + ", " + template_of_subsystem(launcher.headers.subsystem) +
               ", as --launcher gives it";
    if (program != nullptr)
        return "template: " + kind + ", as " + r.main + " is a " + subsystem_name(program->subsystem) + " program";
    if (r.choice == template_choice::unspecified)
        return "template: windowed, the default for a main library; --console packs into the console one";
    if (console) return "template: console, as --console asks; without it, the windowed one";
    return "template: windowed, as --windowed asks; --console packs into the console one";
}

}  // namespace tovras

// The plan of a pack: every input examined and the output laid out before
// anything is written, each refusal kept with its kind, so that one attempt
// reports all of them and nothing is written while there is one.
#pragma once

#include <cstdint>  // uint8_t, uint16_t
#include <memory>   // std::unique_ptr
#include <string>   // std::string
#include <utility>  // std::pair
#include <vector>   // std::vector

#include "archive/archive_names.h"
#include "packer/command/pack_request.h"
#include "packer/inputs/main_library.h"
#include "packer/output/output_file.h"
#include "packer/pack_error.h"
#include "payload/archive_format.h"
#include "pe/pe_writer.h"

namespace tovras {

struct pack_plan {
    // Every refusal, in the order found; the pack is written only without one.
    std::vector<pack_error> refusals;
    // What the DLL check found that does not stop the pack (without --strict).
    std::vector<std::string> warnings;
    // What the target system must have that not every Windows has.
    std::vector<std::string> notes;
    output_target output;
    pe_template launcher;       // the template, opened and checked
    std::string launcher_text;  // its path, as messages show it
    // The output's resources: the template's with the icon, the manifest
    // and the version information in place, the archive's streamed and the
    // seal's reserved.
    std::vector<resource_leaf> leaves;
    // What the summary tells beside the totals: the template taken, and
    // an execution level taken from the program.
    std::vector<std::string> told;
    // The main entry, read once: checked, walked, its version information
    // (and a program's manifest level and icon) taken and packed from these
    // bytes (the first entry's content); `main` says what it is once it passed.
    std::unique_ptr<std::vector<uint8_t>> main_image;
    main_entry main;
    std::vector<archive_entry> entries;  // in archive order, the main entry first
    // The DLLs collected from the folders searched: the entry's name as
    // --main takes it, and the folder's text.
    std::vector<std::pair<std::string, std::string>> collected;
    uint16_t seal_mode = seal_mode_per_run;

    // True when the main entry is a program that passed its checks.
    bool packs_a_program() const { return main_image && main.kind == main_kind::program; }
};

// Examines every input that `request` names, in the order of a pack: the
// output's folder (alone first, as a linker refuses it), the cache name,
// the application folder, the output, the main entry and every file below
// the folder, the folders DLLs are collected from and the DLLs the main
// entry needs, the template (a program's following its subsystem), the
// icon, the manifest and the version information (a program's own where
// none is given), the program record, and last what the output may replace. A check that needs
// what failed before is skipped; nothing is written.
pack_plan plan_pack(const pack_request& request);

}  // namespace tovras

// The application folder that the command tests pack, and the arguments
// of a pack of it.
#pragma once

#include <string>  // std::string
#include <vector>  // std::vector

#include "pe/pe_writer.h"
#include "test_support.h"

namespace tovras_test {

// Makes app.dll (the fixture library exporting run_code), lib/helper.dll,
// data/config.txt, data/big.bin (`big_size` bytes), empty.txt (0 bytes)
// and a name outside ASCII.
void make_app(const fs::path& app, size_t big_size = 300000);

// Answers --main app.dll --output OUT --launcher LAUNCHER EXTRA... APP, the
// launcher being the fixture template unless given.
std::vector<std::string> pack_args(const fs::path& app, const fs::path& out,
                                   const std::vector<std::string>& extra = {}, const fs::path& launcher = {});

// Packs `template_path` into `out` with `archive` as the archive
// resource's bytes, through the PE library (no writer involved), `seal`
// (unless none) as the seal's, `record` (unless none) as the cache
// record's and `program` (unless none) as the program record's; `opened`
// (optional) receives the template as it was seen.
void pack_with_archive_bytes(const fs::path& template_path, const std::vector<uint8_t>& archive, const fs::path& out,
                             tovras::pe_template* opened = nullptr, const std::string* seal = nullptr,
                             const std::string* record = nullptr, const std::string* program = nullptr);

// A manifest that asks for the execution level `level`.
std::string manifest_asking(const std::string& level);

// The image's Subsystem field, read by hand: 68 bytes into the optional header.
uint16_t subsystem_of(const fs::path& exe);

// Answers the line of --list of `exe` that begins with `start` ("template: "),
// without its end.
std::string listed_line(const fs::path& exe, const std::string& start);

// The template lines of --list.
inline constexpr char windowed_line[] = "template: windowed (subsystem 2, Windows GUI)";
inline constexpr char console_line[] = "template: console (subsystem 3, Windows CUI)";

// A copy of the packer in S/bin with two distinguishable templates beside
// it: the fixture as the windowed one, and a copy of it marked as a console
// program (a Subsystem of 3) as the console one.
struct packer_with_templates {
    explicit packer_with_templates(const scratch& s);
    // Runs the copy: --main `main` --output `out` `options`... `app`, and
    // --quiet first when `quiet`.
    run_result pack_with(const std::vector<std::string>& options, const fs::path& app, const fs::path& out,
                         const std::string& main = "app.dll", bool quiet = true) const;
    fs::path bin;
};

}  // namespace tovras_test

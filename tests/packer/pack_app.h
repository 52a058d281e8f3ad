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
// (unless none) as the seal's and `record` (unless none) as the cache
// record's; `opened` (optional) receives the template as it was seen.
void pack_with_archive_bytes(const fs::path& template_path, const std::vector<uint8_t>& archive, const fs::path& out,
                             tovras::pe_template* opened = nullptr, const std::string* seal = nullptr,
                             const std::string* record = nullptr);

}  // namespace tovras_test

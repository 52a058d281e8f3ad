// The executable's manifest (RT_MANIFEST 24, id 1, the one the loader reads
// for a process): the template's with elevation asked for, or the user's
// own, checked to be an assembly manifest first.
#pragma once

#include <cstdint>     // uint8_t, uint16_t
#include <filesystem>  // std::filesystem::path
#include <string>      // std::string
#include <vector>      // std::vector

#include "packer/pack_error.h"
#include "pe/file_reader.h"
#include "pe/pe_resources.h"

namespace tovras {

inline constexpr uint16_t rt_manifest = 24;
inline constexpr uint16_t process_manifest_id = 1;  // CREATEPROCESS_MANIFEST_RESOURCE_ID

// Checks that `text` is a well-formed XML document whose root element is
// `assembly` in the namespace urn:schemas-microsoft-com:asm.v1 with
// manifestVersion="1.0". Fails with kind input and the reason, e.g. "not
// well-formed XML (line 3: ...)" or "not an assembly manifest (...)".
pack_error check_assembly_manifest(const std::string& text);

// The execution levels that ask for elevation.
inline constexpr char level_require_administrator[] = "requireAdministrator";
inline constexpr char level_highest_available[] = "highestAvailable";

// Answers whether `level` (a requestedExecutionLevel's) asks for elevation.
bool asks_for_elevation(const std::string& level);

// Sets `level` on the requestedExecutionLevel of the template's manifest
// among `leaves` (every language of it), the rest of its text unchanged;
// `asker` names what asks for it in a failure ("--uac-admin"). Fails with
// kind input when the template has no manifest, when it is not
// well-formed, or when it has no requestedExecutionLevel.
pack_error set_execution_level(std::vector<resource_leaf>& leaves, file_reader& reader, const std::string& level,
                               const std::string& asker);

// set_execution_level for --uac-admin: requireAdministrator.
pack_error require_administrator(std::vector<resource_leaf>& leaves, file_reader& reader);

// Answers in `level` the level that the manifest of the executable
// `image` (its RT_MANIFEST 1, the one Windows reads for a process) asks
// for, "" when it has none or no level. Fails with kind input, the text
// without the path, when its resources or its manifest cannot be read.
pack_error program_execution_level(const std::vector<uint8_t>& image, std::string& level);

// Reads `file` and, when it is an assembly manifest, puts it in place of
// the template's manifest (keeping its languages; language neutral when
// the template has none); `level` (optional) receives the level its
// requestedExecutionLevel asks for, "" when it has none. Fails with kind
// unreadable (the reason alone) when it cannot be read, otherwise with kind
// input, the text without the path.
pack_error use_manifest_file(const std::filesystem::path& file, std::vector<resource_leaf>& leaves,
                             std::string* level = nullptr);

}  // namespace tovras

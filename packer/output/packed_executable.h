// The packed executable written: the template with the resources the plan
// laid out, the archive streamed into its resource and then its seal,
// through a temporary file that becomes the output only when complete.
#pragma once

#include <cstdint>  // uint16_t, uint64_t
#include <vector>   // std::vector

#include "archive/archive_names.h"
#include "archive/archive_writer.h"
#include "packer/output/output_file.h"
#include "packer/pack_error.h"
#include "pe/pe_writer.h"

namespace tovras {

// Writes the output `target`: `launcher` with `leaves` as its resources,
// the archive of `entries` compressed by `settings` and then its seal in
// `seal_mode`, hashed as it was compressed. `archive_size` answers the
// archive resource's size. The temporary output is removed when the write
// fails and when an interrupt comes meanwhile. Fails with kind output
// naming the output, or with the archive writer's own failure about an
// input, as it is ("F changed size while being read").
pack_error write_packed_executable(const output_target& target, pe_template& launcher,
                                   const std::vector<resource_leaf>& leaves, const std::vector<archive_entry>& entries,
                                   const archive_settings& settings, uint16_t seal_mode, uint64_t& archive_size);

}  // namespace tovras

// --extract: the files of a packed executable's archive written into a
// folder, all or nothing.
#pragma once

#include <cstdint>     // uint64_t
#include <filesystem>  // std::filesystem::path
#include <string>      // std::string

#include "packer/pack_error.h"

namespace tovras {

struct extracted_totals {
    uint64_t files = 0;
    uint64_t bytes = 0;
};

// Writes the entries of the archive of `exe` into `dir`, which must be
// absent or an empty folder (not a link), its parent existing. Everything
// is written into a new folder (beside an absent `dir`, inside an empty
// one) that only then becomes `dir` or gives it its entries, so that a
// failure leaves `dir` as it was and nothing in it or beside it. Files are
// created exclusively and folders only where none stood, so that no link is
// ever followed, and moved into place without replacing anything: a name
// that appeared in `dir` (or `dir` itself) meanwhile is a failure, undone
// as every failure is; every name is checked with check_read_name. `exe_text`
// and `dir_text` name them in messages. After defer_interrupts() an
// interrupt stops it as a failure does. Fails with kind input for the
// executable (its archive's first fault among them), kind output for the
// folder and for an interrupt.
pack_error extract_packed_archive(const std::filesystem::path& exe, const std::string& exe_text,
                                  const std::filesystem::path& dir, const std::string& dir_text,
                                  extracted_totals& totals);

}  // namespace tovras

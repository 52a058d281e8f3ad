// The output executable: what it may replace, checked before anything is
// written, and the finished file put in its place. The output is written
// beside its target and renamed over it only when complete, so a failed
// pack leaves an earlier output as it was.
#pragma once

#include <cstdio>      // std::FILE
#include <filesystem>  // std::filesystem::path, std::filesystem::perms
#include <optional>    // std::optional
#include <string>      // std::string
#include <vector>      // std::vector

#include "archive/archive_names.h"
#include "packer/os/os_services.h"
#include "packer/pack_error.h"

namespace tovras {

struct output_target {
    std::filesystem::path path;
    std::string text;         // as given, for messages
    bool exists = false;      // a file (or a link to one) stands at the path
    bool inside_dir = false;  // it lies inside the folder being packed
    file_identity identity;   // when it exists: of the file, links followed
    file_identity name_identity;  // of what stands at its name, a link itself
    std::filesystem::perms perms = std::filesystem::perms::none;  // when it exists: what the new file keeps
};

// Refuses the output `text` when the folder it would lie in does not exist
// or is no folder: first of all the checks, as a linker refuses it, so that
// nothing is created and no warning comes before. Fails with kind output.
pack_error check_output_folder(const std::string& text);

// Examines the output `text` and where it lies against the folder `dir`.
// Fails with kind output when it names a folder.
pack_error examine_output(const std::string& text, const std::filesystem::path& dir, output_target& target);

// Leaves the output's own file out of `entries` when the output lies inside
// the folder: an earlier output is not packed into the next. That entry is
// what stands at the output's name (a link itself, not what it points to)
// under the same file name, letter case ignored; the main library (the
// first entry) is never left out: check_output refuses it.
void leave_out_output(const output_target& target, std::vector<archive_entry>& entries);

// Checks that the output may be replaced: it is none of the inputs (the
// template `launcher`, the `icon`, a file of `entries`), told by file
// identity, not by spelling; an existing one is not read-only (whatever
// `force`: the user made it so) and is a PE file unless `force`. Fails with
// kind output.
pack_error check_output(const output_target& target, const std::filesystem::path& launcher,
                        const std::optional<std::filesystem::path>& icon, const std::vector<archive_entry>& entries,
                        bool force);

// Creates the temporary output beside the output, `temp` answering its name:
// OUTPUT.N.tmp, N an unpredictable 64-bit number in 16 hexadecimal digits,
// so that nothing can be planted at it beforehand, and created only where
// nothing stands (a link there is never followed). A name taken is passed
// over for a new one, a few times. `file` answers the open file, for
// writing and reading back. Fails with kind output.
pack_error create_temporary_output(const output_target& target, std::filesystem::path& temp, std::FILE*& file);

// Gives the complete `temp` the mode of the output it replaces, then renames
// it into place. Fails with kind output.
pack_error put_output_in_place(const output_target& target, const std::filesystem::path& temp);

}  // namespace tovras

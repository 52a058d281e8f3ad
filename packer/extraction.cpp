// The new folder is made beside the destination, in the same parent, so
// that putting it in place is one rename on the same file system.
#include "packer/extraction.h"

#include <cerrno>         // errno
#include <cstdio>         // std::FILE, std::fwrite, std::fclose
#include <cstring>        // std::strerror
#include <set>            // std::set
#include <system_error>   // std::error_code
#include <vector>         // std::vector

#include "archive/archive_names.h"
#include "packer/os_edge.h"
#include "packer/packed_archive.h"
#include "packer/utf8_path.h"

namespace fs = std::filesystem;

namespace tovras {

namespace {

pack_error folder_error(std::string text) { return {pack_error_kind::output, std::move(text)}; }

// Checks that `dir` may be extracted into. Fails with kind output.
pack_error check_destination(const fs::path& dir, const std::string& dir_text) {
    std::error_code ec;
    // symlink_status looks at the name itself, so a link to an empty folder is seen as a link and
    // refused.
    const fs::file_status status = fs::symlink_status(dir, ec);
    if (fs::is_symlink(status)) return folder_error(dir_text + ": is a link; give an absent or empty folder");
    if (fs::exists(status)) {
        if (!fs::is_directory(status)) return folder_error(dir_text + ": is not a folder");
        // A folder that cannot be listed sets ec and is refused too.
        if (!fs::is_empty(dir, ec) || ec) return folder_error(dir_text + ": is not an empty folder");
        return {};
    }
    // A bare name such as "out" has an empty parent path, which stands for the current folder.
    const fs::path parent = dir.parent_path().empty() ? fs::path(".") : dir.parent_path();
    if (!fs::is_directory(parent, ec)) return folder_error(dir_text + ": the folder it would lie in does not exist");
    return {};
}

// The extraction under way: the folder being filled and the file being written.
struct extraction {
    fs::path temp;
    std::string dir_text;
    read_names names;
    // Holds only folders this run created, so later entries below them skip creation.
    std::set<fs::path> made_folders;
    std::FILE* file = nullptr;
    std::string file_text;  // the entry's path below the folder, for messages
    extracted_totals totals;

    archive_error cannot_write(const std::string& what, const std::string& why) const {
        return {archive_error_kind::output, dir_text + ": cannot write " + what + " (" + why + ")"};
    }

    // Closing flushes the buffered bytes, so a full disk may show only here. The pointer is
    // cleared before the result is checked, so a failed close is not tried again, and a call with
    // no open file succeeds.
    archive_error close_file() {
        if (file == nullptr) return {};
        // Cleared first so that the message cannot carry a reason left over from an earlier call.
        errno = 0;
        const bool closed = std::fclose(file) == 0;
        file = nullptr;
        if (!closed) return cannot_write(file_text, std::strerror(errno));
        return {};
    }

    archive_error begin_entry(uint64_t number, const std::u16string& name, uint64_t size) {
        // The previous entry ends when the next begins. This comes before file_text changes, so a
        // failed close names the file it concerns.
        if (archive_error error = close_file()) return error;
        std::vector<std::string> components;
        if (archive_error error = check_read_name(names, number, name, components)) {
            // Whatever kind the name check gave, a bad name counts as damage to the archive, so
            // as_pack_error reports it against the exe and not the destination.
            error.kind = archive_error_kind::damaged;
            return error;
        }
        fs::path path = temp;
        file_text.clear();
        for (size_t i = 0; i < components.size(); ++i) {
            path /= path_from_utf8(components[i]);
            file_text += (i == 0 ? "" : "/") + components[i];
            // For "a/b/c.txt" the loop creates a and a/b, then leaves path and file_text at the
            // full name for the file itself.
            if (i + 1 == components.size() || made_folders.count(path) != 0) continue;
            std::error_code ec;
            // create_directory answers false without an error when a folder already stands there.
            // As it is not in made_folders under this spelling, the entry fails instead of merging
            // into it.
            if (!fs::create_directory(path, ec))
                return cannot_write(file_text, ec ? ec.message() : "something else stands at its name");
            made_folders.insert(path);
        }
        errno = 0;
        file = create_new_file(path);
        if (file == nullptr) return cannot_write(file_text, std::strerror(errno));
        ++totals.files;
        totals.bytes += size;
        return {};
    }

    // Needs the file opened by begin_entry. A short count is a failure, as fwrite does not stop
    // early otherwise.
    archive_error write(const uint8_t* bytes, size_t count) {
        errno = 0;
        if (std::fwrite(bytes, 1, count, file) != count) return cannot_write(file_text, std::strerror(errno));
        return {};
    }
};

// Splits failures by whose fault they are: output errors already name the destination, all others
// get the exe's name in front.
pack_error as_pack_error(const archive_error& error, const std::string& exe_text) {
    if (error.kind == archive_error_kind::output) return folder_error(error.text);
    return input_error(exe_text + ": " + error.text);
}

}  // namespace

pack_error extract_packed_archive(const fs::path& exe, const std::string& exe_text, const fs::path& dir,
                                  const std::string& dir_text, extracted_totals& totals) {
    totals = {};
    packed_archive archive;
    if (pack_error error = open_packed_archive(exe, archive)) return input_error(exe_text + ": " + error.text);
    if (pack_error error = check_destination(dir, dir_text)) return error;

    extraction x;
    x.dir_text = dir_text;
    x.temp = dir;
    // Appending with += adds no separator, so "out" in process 1234 gives "out.1234.tmp" beside
    // it.
    x.temp += ".";
    x.temp += std::to_string(current_process_id()) + ".tmp";
    std::error_code ec;
    // An existing folder of that name is refused, and this return skips the cleanup below, so
    // contents this run did not make are not removed.
    if (!fs::create_directory(x.temp, ec))
        return folder_error(dir_text + ": cannot make the folder " + path_to_utf8(x.temp) + " to extract into (" +
                            (ec ? ec.message() : "something else stands at its name") + ")");
    archive_visitor visitor;
    visitor.on_entry = [&x](uint64_t number, const std::u16string& name, uint64_t size) {
        return x.begin_entry(number, name, size);
    };
    visitor.on_content = [&x](const uint8_t* bytes, size_t count) { return x.write(bytes, count); };
    archive_error failure = read_archive(archive_bytes(archive), archive.size, visitor);
    // The last entry has no successor to close it. The close runs even after a failed read, so no
    // handle stays open for the rename or removal, but the earlier failure is the one reported.
    if (archive_error closed = x.close_file(); closed && !failure) failure = closed;
    pack_error error = failure ? as_pack_error(failure, exe_text) : pack_error{};
    if (!error)
        if (const std::error_code moved = replace_empty_folder(x.temp, dir))
            error = folder_error(dir_text + ": cannot be written (" + moved.message() + ")");
    if (error) {
        // The result in ec is ignored, so a failed cleanup does not hide the error that caused it.
        fs::remove_all(x.temp, ec);
        return error;
    }
    // Copied out only after the folder is in place, so on failure the caller sees the totals as
    // reset at the start.
    totals = x.totals;
    return {};
}

}  // namespace tovras

// The files are written into a new folder on the destination's own file
// system: beside an absent destination, which it then becomes by one
// rename; inside an empty one, whose entries then move up, so that the
// folder the user made (a current directory, a mount point, its owner and
// permissions) stays itself. No move replaces anything: what appeared at a
// name meanwhile is someone else's, and fails the extraction.
#include "packer/readers/extraction.h"

#include <cerrno>         // errno
#include <cstdio>         // std::FILE, std::fwrite, std::fclose
#include <cstring>        // std::strerror
#include <set>            // std::set
#include <system_error>   // std::error_code
#include <vector>         // std::vector

#include "archive/archive_names.h"
#include "packer/os/os_services.h"
#include "packer/os/utf8_path.h"
#include "packer/readers/packed_archive.h"

namespace fs = std::filesystem;

namespace tovras {

namespace {

pack_error folder_error(std::string text) { return {pack_error_kind::output, std::move(text)}; }

// Checks that `dir` may be extracted into and tells whether it `exists`.
// Fails with kind output.
pack_error check_destination(const fs::path& dir, const std::string& dir_text, bool& exists) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(dir, ec);
    exists = fs::exists(status);
    if (fs::is_symlink(status)) return folder_error(dir_text + ": is a link; give an absent or empty folder");
    if (exists) {
        if (!fs::is_directory(status)) return folder_error(dir_text + ": is not a folder");
        if (!fs::is_empty(dir, ec) || ec) return folder_error(dir_text + ": is not an empty folder");
        return {};
    }
    const fs::path parent = dir.parent_path().empty() ? fs::path(".") : dir.parent_path();
    if (!fs::is_directory(parent, ec)) return folder_error(dir_text + ": the folder it would lie in does not exist");
    return {};
}

// The extraction under way: the folder being filled and the file being written.
struct extraction {
    fs::path temp;
    std::string dir_text;
    read_names names;
    std::set<fs::path> made_folders;
    std::FILE* file = nullptr;
    std::string file_text;  // the entry's path below the folder, for messages
    extracted_totals totals;

    archive_error cannot_write(const std::string& what, const std::string& why) const {
        return {archive_error_kind::output, dir_text + ": cannot write " + what + " (" + why + ")"};
    }

    archive_error stopped() const { return {archive_error_kind::output, dir_text + ": interrupted"}; }

    archive_error close_file() {
        if (file == nullptr) return {};
        errno = 0;
        const bool closed = std::fclose(file) == 0;
        file = nullptr;
        if (!closed) return cannot_write(file_text, std::strerror(errno));
        return {};
    }

    archive_error begin_entry(uint64_t number, const std::u16string& name, uint64_t size) {
        if (archive_error error = close_file()) return error;
        if (interrupted()) return stopped();
        std::vector<std::string> components;
        if (archive_error error = check_read_name(names, number, name, components)) {
            error.kind = archive_error_kind::damaged;
            return error;
        }
        fs::path path = temp;
        file_text.clear();
        for (size_t i = 0; i < components.size(); ++i) {
            path /= path_from_utf8(components[i]);
            file_text += (i == 0 ? "" : "/") + components[i];
            if (i + 1 == components.size() || made_folders.count(path) != 0) continue;
            std::error_code ec;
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

    archive_error write(const uint8_t* bytes, size_t count) {
        if (interrupted()) return stopped();
        errno = 0;
        if (std::fwrite(bytes, 1, count, file) != count) return cannot_write(file_text, std::strerror(errno));
        return {};
    }
};

pack_error as_pack_error(const archive_error& error, const std::string& exe_text) {
    if (error.kind == archive_error_kind::output) return folder_error(error.text);
    return about_file(exe_text, input_error(error.text));
}

// Answers the failure of a move into the destination: a name taken there
// appeared after the destination was found absent or empty.
pack_error move_error(const std::string& dir_text, const std::string& name, const std::error_code& ec) {
    if (ec == std::errc::file_exists)
        return folder_error(dir_text + ": " + (name.empty() ? "appeared" : name + " appeared in it") +
                            " during the extraction; nothing was written");
    return folder_error(dir_text + ": cannot be written (" + ec.message() + ")");
}

// Moves every entry of `from` into `to`, replacing nothing; on a failure
// moves nothing (what had moved is removed).
pack_error move_entries(const fs::path& from, const fs::path& to, const std::string& dir_text) {
    std::vector<fs::path> moved;
    std::error_code ec;
    std::string failed;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path target = to / it->path().filename();
        // Out of the loop at once: the increment would clear the error.
        if ((ec = move_without_replacing(it->path(), target))) {
            failed = path_to_utf8(target.filename());
            break;
        }
        moved.push_back(target);
    }
    if (!ec) return {};
    std::error_code ignored;
    for (const fs::path& path : moved) fs::remove_all(path, ignored);
    return move_error(dir_text, failed, ec);
}

}  // namespace

pack_error extract_packed_archive(const fs::path& exe, const std::string& exe_text, const fs::path& given_dir,
                                  const std::string& dir_text, extracted_totals& totals) {
    totals = {};
    packed_archive archive;
    if (pack_error error = open_packed_archive(exe, archive)) return about_file(exe_text, error);
    // By its own name ("out/" and "." too), so that the new folder lies beside it, not in it.
    std::error_code ec;
    fs::path dir = fs::absolute(given_dir, ec).lexically_normal();
    if (!dir.has_filename()) dir = dir.parent_path();
    if (ec || !dir.has_filename() || dir == dir.root_path())
        return folder_error(dir_text + ": cannot be the folder to extract into");
    bool exists = false;
    if (pack_error error = check_destination(dir, dir_text, exists)) return error;

    extraction x;
    x.dir_text = dir_text;
    const std::string temp_name = std::to_string(current_process_id()) + ".tmp";
    if (exists) {
        x.temp = dir / (".tovras-extract." + temp_name);
    } else {
        x.temp = dir;
        x.temp += ".";
        x.temp += temp_name;
    }
    if (!fs::create_directory(x.temp, ec))
        return folder_error(dir_text + ": cannot make the folder " + path_to_utf8(x.temp) + " to extract into (" +
                            (ec ? ec.message() : "something else stands at its name") + ")");
    archive_visitor visitor;
    visitor.on_entry = [&x](uint64_t number, const std::u16string& name, uint64_t size) {
        return x.begin_entry(number, name, size);
    };
    visitor.on_content = [&x](const uint8_t* bytes, size_t count) { return x.write(bytes, count); };
    // Checked against the seal before anything is moved into place.
    archive_error failure = read_packed_archive(archive, visitor);
    if (archive_error closed = x.close_file(); closed && !failure) failure = closed;
    pack_error error = failure ? as_pack_error(failure, exe_text) : pack_error{};
    if (!error) {
        if (exists) {
            error = move_entries(x.temp, dir, dir_text);
            if (!error) fs::remove(x.temp, ec);
            if (ec) error = folder_error(dir_text + ": cannot be written (" + ec.message() + ")");
        } else if ((ec = move_without_replacing(x.temp, dir))) {
            error = move_error(dir_text, "", ec);
        }
    }
    if (error) {
        fs::remove_all(x.temp, ec);
        return error;
    }
    totals = x.totals;
    return {};
}

}  // namespace tovras

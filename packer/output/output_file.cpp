// Identity rather than paths: "./a/../t.exe", a link, a hard link, another
// letter case on a file system that ignores it or an 8.3 name on Windows
// all spell the same file, which the rename would replace.
#include "packer/output/output_file.h"

#include <algorithm>     // std::mismatch, std::remove_if
#include <cerrno>        // errno, EEXIST
#include <cstdio>        // std::snprintf
#include <cstring>       // std::strerror
#include <system_error>  // std::error_code

#include "archive/unicode.h"
#include "packer/os/utf8_path.h"
#include "pe/file_reader.h"
#include "pe/pe_image.h"

namespace fs = std::filesystem;

namespace tovras {

namespace {

// Answers whether `path` (links followed) is the output's own file.
bool is_output(const output_target& target, const fs::path& path) {
    file_identity identity;
    // A target that does not exist has no identity to compare, and a path that cannot be
    // identified counts as a different file.
    return target.exists && identify_file(path, identity) && identity == target.identity;
}

// Answers the file name of `path` as Windows compares names.
std::string folded_name(const fs::path& path) { return compare_form(path_to_utf8(path.filename())); }

}  // namespace

pack_error check_output_folder(const std::string& text) {
    const fs::path folder = path_from_utf8(text).parent_path();
    // A bare name such as "t.exe" has no parent path: it goes to the current folder, so there is
    // nothing to check.
    if (folder.empty()) return {};
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    const std::string folder_text = path_to_utf8(folder);
    if (!fs::exists(status)) return output_error("cannot write " + text + ": its folder " + folder_text + " does not exist");
    if (!fs::is_directory(status)) return output_error("cannot write " + text + ": " + folder_text + " is not a folder");
    return {};
}

pack_error examine_output(const std::string& text, const fs::path& dir, output_target& target) {
    target = output_target{};
    target.path = path_from_utf8(text);
    target.text = text;
    std::error_code ec;
    const fs::file_status status = fs::status(target.path, ec);
    if (fs::is_directory(status)) return output_error(text + ": is a folder");
    // The status follows links, so a link that leads nowhere counts as no output. Both identities
    // must be obtained, since the later checks compare against them whenever `exists` is set.
    target.exists = fs::exists(status) && identify_file(target.path, target.identity) &&
                    identify_file(target.path, target.name_identity, false);
    if (target.exists) target.perms = status.permissions();
    // Where the output's own name lies: a link there is replaced, not what it points to.
    const fs::path absolute = fs::absolute(target.path, ec);
    const fs::path root = fs::canonical(dir, ec);
    const fs::path where = fs::weakly_canonical(absolute.parent_path(), ec) / absolute.filename();
    // Paths are compared component by component, not as text: with the root /a/b, /a/b/c/t.exe
    // uses up the whole root and lies inside, while /a/bc/t.exe differs at "bc" and lies outside.
    target.inside_dir = !ec && std::mismatch(root.begin(), root.end(), where.begin(), where.end()).first == root.end();
    return {};
}

void leave_out_output(const output_target& target, std::vector<archive_entry>& entries) {
    if (!target.inside_dir || !target.exists || entries.empty()) return;
    const std::string name = folded_name(target.path);
    auto at_output_name = [&](const archive_entry& e) {
        file_identity identity;
        // Identity alone would also drop a hard link to the output under another name. Such an
        // entry stays in the list, and check_output refuses it.
        return identify_file(e.source, identity, false) && identity == target.name_identity &&
               folded_name(e.source) == name;
    };
    // The search starts at the second entry; the test for an empty list above keeps begin() + 1
    // valid.
    entries.erase(std::remove_if(entries.begin() + 1, entries.end(), at_output_name), entries.end());
}

// Expects `target` as examine_output filled it and `entries` after leave_out_output: an earlier
// output still listed there would match in the loop below and be refused as an input.
pack_error check_output(const output_target& target, const fs::path& launcher, const std::optional<fs::path>& icon,
                        const std::vector<archive_entry>& entries, bool force) {
    if (!target.exists) return {};
    const std::string elsewhere = "; write the output elsewhere";
    if (is_output(target, launcher))
        return output_error(target.text + ": is the same file as the launcher template " + path_to_utf8(launcher) +
                            elsewhere);
    if (icon && is_output(target, *icon))
        return output_error(target.text + ": is the same file as the icon " + path_to_utf8(*icon) + elsewhere);
    // Tested ahead of the loop, which would match the first entry too, so that the main library
    // gets a message of its own.
    if (!entries.empty() && is_output(target, entries.front().source))
        return output_error(target.text + ": is the main library, which goes into the archive" + elsewhere);
    for (const archive_entry& e : entries)
        if (is_output(target, e.source))
            return output_error(target.text + ": is the same file as " + path_to_utf8(e.source) +
                                ", which goes into the archive" + elsewhere);
    using p = fs::perms;
    // One write bit of any class is enough: mode 0444 is refused, 0644 passes.
    if ((target.perms & (p::owner_write | p::group_write | p::others_write)) == p::none)
        return output_error(target.text + ": exists and is read-only; make it writable to replace it");
    if (force) return {};
    file_reader reader;
    if (pe_error error = open_file_reader(target.path, reader))
        return output_error("cannot read " + target.text + " (" + error.text + ") to tell that it is a PE file; "
                            "--force replaces it");
    pe_headers headers;
    // A true result means failure here: the headers could not be read as those of a PE file.
    if (read_pe_headers(reader, headers))
        return output_error(target.text + ": exists and is not a PE file; --force replaces it");
    return {};
}

// On success the caller receives the open `file` and has to close it. On failure `file` is null,
// yet `temp` may still hold the last name tried, where a file of someone else's may stand, so it
// must not be removed on the strength of `temp` alone.
pack_error create_temporary_output(const output_target& target, fs::path& temp, std::FILE*& file) {
    file = nullptr;
    auto cannot_write = [&](const std::string& why) {
        return output_error(target.text + ": cannot be written (" + why + ")");
    };
    constexpr int tries = 16;  // a name taken 16 times over is someone's doing, not chance
    for (int i = 0; i < tries; ++i) {
        uint64_t number = 0;
        if (!unpredictable_number(number)) return cannot_write("the system gives no random number for its temporary name");
        char digits[17];
        // Zero padding fixes the length at 16 digits, plus the terminator that makes 17: the
        // number 42 for t.exe gives t.exe.000000000000002a.tmp.
        std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(number));
        temp = target.path;
        // The += extends the file name itself, where /= would add a folder level. The temporary
        // file thus shares the output's folder, as the final rename needs.
        temp += std::string(".") + digits + ".tmp";
        // Clears the EEXIST of an earlier round, so that a failure that sets no errno is not
        // mistaken for another taken name.
        errno = 0;
        file = create_for_update(temp);
        if (file != nullptr) return {};
        if (errno != EEXIST) return cannot_write(std::strerror(errno));
    }
    return cannot_write("every temporary name tried beside it was taken");
}

pack_error put_output_in_place(const output_target& target, const fs::path& temp) {
    std::error_code ec;
    // Not through a link: the temporary file is the packer's own.
    if (target.exists) fs::permissions(temp, target.perms, fs::perm_options::replace | fs::perm_options::nofollow, ec);
    // Runs only if the mode could be set, so a failure there leaves the earlier output untouched.
    // If either step fails, `temp` stays on disk under its own name, as nothing here removes it.
    if (!ec) fs::rename(temp, target.path, ec);
    if (ec) return output_error(target.text + ": cannot be written (" + ec.message() + ")");
    return {};
}

}  // namespace tovras

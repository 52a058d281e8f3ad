// Each reader takes the bytes as a file would bring them: those that read
// through a file_reader get them in a file of this process's own. Decoding
// is bounded (a frame of a few bytes can decode to gigabytes); past the
// bound a read just stops.
#include "tests/fuzz/packer_readers.h"

#include <unistd.h>  // getpid

#include <cstdio>      // std::fopen, std::fwrite
#include <cstdlib>     // std::abort, std::atexit
#include <filesystem>  // std::filesystem
#include <string>        // std::string
#include <system_error>  // std::error_code
#include <vector>        // std::vector

#include "archive/archive_names.h"
#include "archive/archive_reader.h"
#include "archive/archive_seal.h"
#include "archive/cache_record.h"
#include "archive/program_record.h"
#include "packer/carried/ico_file.h"
#include "packer/carried/manifest.h"
#include "packer/inputs/main_library.h"
#include "packer/readers/packed_archive.h"
#include "pe/icon_group.h"
#include "pe/pe_image.h"
#include "pe/pe_imports.h"
#include "pe/pe_resources.h"
#include "pe/pe_writer.h"
#include "pe/version_info.h"

namespace tovras_fuzz {

namespace {

namespace fs = std::filesystem;
using namespace tovras;

constexpr uint64_t content_budget = 16 << 20;
constexpr uint64_t entry_budget = 20000;
constexpr size_t leaf_budget = 256;

fs::path input_path;

void remove_input() {
    std::error_code ec;
    fs::remove(input_path, ec);
}

// Answers the file that holds `data` for the readers that open a path; it
// is removed when the process exits.
fs::path input_file(const uint8_t* data, size_t size) {
    if (input_path.empty()) {
        input_path = fs::temp_directory_path() / ("tovras_packer_fuzz_" + std::to_string(getpid()) + ".bin");
        std::atexit(remove_input);
    }
    const fs::path& path = input_path;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) std::abort();
    return path;
}

// Answers whether `data` opens as a file and its PE headers can be read.
bool open_image(const uint8_t* data, size_t size, file_reader& reader, pe_headers& h) {
    return !open_file_reader(input_file(data, size), reader) && !read_pe_headers(reader, h);
}

// Answers whether `data` opens as an image whose resource tree can be read.
bool open_resources(const uint8_t* data, size_t size, file_reader& reader, std::vector<resource_leaf>& leaves) {
    pe_headers h;
    return open_image(data, size, reader, h) && !read_resources(reader, h, leaves);
}

void image_headers(const uint8_t* data, size_t size) {
    file_reader reader;
    pe_headers h;
    if (!open_image(data, size, reader, h)) return;
    (void)check_x64_pe32plus(h);
    for (unsigned i = 0; i < h.directories.size(); ++i) {
        const pe_data_directory d = data_directory(h, i);
        (void)rva_to_offset(h, d.rva, d.size);
    }
    (void)raw_data_end(h);
}

// The tree, each leaf's bytes, the icon group put in place and the section laid out again.
void resource_tree(const uint8_t* data, size_t size) {
    file_reader reader;
    std::vector<resource_leaf> leaves;
    if (!open_resources(data, size, reader, leaves)) return;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < leaves.size() && i < leaf_budget; ++i) (void)leaf_bytes(leaves[i], reader, bytes);
    icon_image image;
    image.width = image.height = 16;
    image.planes = 1;
    image.bit_count = 32;
    image.bytes.assign(64, 0x5A);
    if (replace_icon_group(leaves, {image}, 1, reader)) return;
    set_streamed_leaf(leaves, 10, 27);
    resource_section section;
    (void)lay_out_resources(leaves, 0x10000, reader, section);
}

void launcher_template(const uint8_t* data, size_t size) {
    pe_template image;
    (void)open_pe_template(input_file(data, size), image);
}

void icon_file(const uint8_t* data, size_t size) {
    std::vector<icon_image> images;
    (void)parse_ico(std::vector<uint8_t>(data, data + size), images);
}

// Checked as --main NAME: as a library, or as a program, by what the image says.
void main_entry_image(const uint8_t* data, size_t size) {
    std::vector<uint8_t> image;
    main_entry entry;
    if (check_main_entry(input_file(data, size), image, entry)) return;
    std::string level;
    (void)program_execution_level(image, level);
    file_reader reader;
    pe_headers h;
    std::vector<resource_leaf> leaves;
    open_memory_reader(image, reader);
    if (read_pe_headers(reader, h) || read_resources(reader, h, leaves)) return;
    std::vector<icon_image> images;
    (void)read_icon_group(leaves, reader, images);
}

void imported_dlls(const uint8_t* data, size_t size) {
    file_reader reader;
    pe_headers h;
    if (!open_image(data, size, reader, h)) return;
    std::vector<pe_import> imports;
    (void)read_imported_dlls(reader, h, imports);
}

// Every version resource of the image parsed, changed as the options change
// it and written again.
void version_resources(const uint8_t* data, size_t size) {
    file_reader reader;
    std::vector<resource_leaf> leaves;
    if (!open_resources(data, size, reader, leaves)) return;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < leaves.size() && i < leaf_budget; ++i) {
        if (!is_id(leaves[i].type, 16) || !leaf_bytes(leaves[i], reader, bytes)) continue;
        version_info info;
        if (parse_version_info(bytes, info)) continue;
        set_version_string(info, u"OriginalFilename", u"app.exe");
        (void)encode_version_info(info, bytes);
    }
}

// Checked as --manifest FILE, and edited as --uac-admin edits the
// template's: the level's value is replaced where it was found written.
void manifest_text(const uint8_t* data, size_t size) {
    (void)check_assembly_manifest(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<resource_leaf> leaves(1);
    leaves[0].type.id = rt_manifest;
    leaves[0].name.id = process_manifest_id;
    leaves[0].bytes.assign(data, data + size);
    file_reader unused;
    (void)require_administrator(leaves, unused);
}

// The visitor of --verify and --extract: names checked, contents counted.
archive_visitor bounded_visitor(read_names& names, std::vector<std::string>& components, uint64_t& content) {
    archive_visitor visitor;
    visitor.on_entry = [&names, &components](uint64_t number, const std::u16string& name, uint64_t) {
        if (number > entry_budget) return archive_error{archive_error_kind::input, "budget"};
        return check_read_name(names, number, name, components);
    };
    visitor.on_content = [&content](const uint8_t*, size_t count) {
        content += count;
        return content > content_budget ? archive_error{archive_error_kind::input, "budget"} : archive_error{};
    };
    return visitor;
}

void read_bounded(const resource_reader& read, uint64_t size) {
    read_names names;
    std::vector<std::string> components;
    uint64_t content = 0;
    (void)read_archive(read, size, bounded_visitor(names, components, content));
}

void archive_resource(const uint8_t* data, size_t size) {
    read_bounded(
        [data, size](uint64_t offset, void* out, size_t count) {
            if (offset > size || count > size - offset) return false;
            std::copy(data + offset, data + offset + count, static_cast<uint8_t*>(out));
            return true;
        },
        size);
}

// The archive, its seal and its records, as --verify reads them.
void packed_executable(const uint8_t* data, size_t size) {
    packed_archive archive;
    if (open_packed_archive(input_file(data, size), archive)) return;
    read_names names;
    std::vector<std::string> components;
    uint64_t content = 0;
    (void)read_packed_archive(archive, bounded_visitor(names, components, content));
}

// Seal bytes read, and compared with the digest of the bytes themselves.
void seal_bytes_read(const uint8_t* data, size_t size) {
    archive_seal seal;
    if (read_seal(data, size, seal)) return;
    stream_digest digest;
    digest.add(data, size);
    (void)check_against_seal(digest.result(), seal);
}

void cache_record_read(const uint8_t* data, size_t size) {
    cache_record record;
    (void)read_cache_record(data, size, record);
}

void program_record_read(const uint8_t* data, size_t size) {
    program_record record;
    if (read_program_record(data, size, record)) return;
    (void)check_against_program_record(size, record);
}

}  // namespace

const fuzzed_reader fuzzed_readers[] = {
    {'h', "image_headers", seed_kind::image, image_headers},
    {'r', "resource_tree", seed_kind::image, resource_tree},
    {'t', "launcher_template", seed_kind::image, launcher_template},
    {'i', "icon_file", seed_kind::icon, icon_file},
    {'m', "main_entry", seed_kind::library, main_entry_image},
    {'d', "imported_dlls", seed_kind::image, imported_dlls},
    {'v', "version_resources", seed_kind::image, version_resources},
    {'M', "manifest_text", seed_kind::manifest, manifest_text},
    {'a', "archive_resource", seed_kind::archive, archive_resource},
    {'x', "packed_executable", seed_kind::image, packed_executable},
    {'s', "seal", seed_kind::seal, seal_bytes_read},
    {'c', "cache_record", seed_kind::cache_record, cache_record_read},
    {'p', "program_record", seed_kind::program_record, program_record_read},
};
const size_t fuzzed_reader_count = sizeof fuzzed_readers / sizeof fuzzed_readers[0];

}  // namespace tovras_fuzz

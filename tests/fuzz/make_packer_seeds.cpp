// Writes the packer fuzzer's seed corpus from the project's own files: the
// templates and images given (.exe), libraries (.dll) and icons (.ico), each
// template also packed with a small archive and its seal, again in the
// cache mode with its cache record and again with a program record; icons,
// archives, a seal, a cache record and a program record made here.
// Each seed is the tag of a reader of its kind followed by the file.
// Usage: make_packer_seeds DIRECTORY FILE...
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "payload/archive_format.h"
#include "pe/pe_writer.h"
#include "tests/fuzz/packer_readers.h"
#include "tests/packer/test_ico.h"
#include "tests/support/archive_builder.h"
#include "tests/support/files.h"

using namespace tovras_test;
using tovras_fuzz::seed_kind;

namespace {

// Answers `template_path` packed with `archive` as its archive resource,
// `seal` as its seal, `record` (unless empty) as its cache record and
// `program` (unless empty) as its program record, or "" when it is no template.
std::string packed(const fs::path& template_path, const std::string& archive, const std::string& seal,
                   const std::string& record = "", const std::string& program = "") {
    tovras::pe_template image;
    if (tovras::open_pe_template(template_path, image)) return "";
    std::vector<tovras::resource_leaf> leaves = image.leaves;
    tovras::set_streamed_leaf(leaves, archive_resource_type, archive_resource_id);
    tovras::set_leaf_bytes(leaves, archive_resource_type, seal_resource_id, {seal.begin(), seal.end()});
    if (!record.empty())
        tovras::set_leaf_bytes(leaves, archive_resource_type, cache_record_resource_id, {record.begin(), record.end()});
    if (!program.empty())
        tovras::set_leaf_bytes(leaves, archive_resource_type, program_record_resource_id,
                               {program.begin(), program.end()});
    tovras::resource_section section;
    if (tovras::lay_out_resources(leaves, image.section_rva, image.reader, section)) return "";
    std::FILE* file = std::tmpfile();
    if (file == nullptr) return "";
    const tovras::pe_error error = tovras::write_with_resources(image, section, file, [&](std::FILE* out, uint64_t& size) {
        size = archive.size();
        return std::fwrite(archive.data(), 1, archive.size(), out) == archive.size();
    });
    std::string bytes;
    // The writer ends by patching the headers: the size is the file's end.
    if (!error && std::fseek(file, 0, SEEK_END) == 0) {
        bytes.resize(static_cast<size_t>(std::ftell(file)));
        std::rewind(file);
        if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) bytes.clear();
    }
    std::fclose(file);
    return bytes;
}

std::string as_text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_packer_seeds DIRECTORY FILE...\n");
        return 2;
    }
    const std::vector<payload_file> files = {
        {u"main.dll", "MZ run_code"}, {u"lib\\b\u00e4r.txt", "text"}, {u"empty", ""}};
    const std::string stream = record_stream(files);
    const std::string archive = archive_resource(compress_frame(stream));
    const std::string seal = stream_seal(stream);
    const std::string cache_seal = stream_seal(stream, seal_version, seal_mode_cache);
    const std::string record = files_cache_record(files, u"Fuzzed App");
    const std::string program("TVPG\x01\x00\x08\x00", 8);  // "main.dll": 8 units
    std::multimap<seed_kind, std::pair<std::string, std::string>> seeds = {  // kind -> (name, bytes)
        {seed_kind::archive, {"archive", archive}},
        {seed_kind::archive, {"raw_blocks", archive_resource(raw_block_frame(
                                               record_stream({{u"a.dll", patterned_bytes(300)}, {u"d/e", "x"}}), 64))}},
        {seed_kind::icon, {"dib_icon", as_text(make_ico({dib_image(16, 16, 0xFF2060C0), dib_image(32, 32, 0xFF000000)}))}},
        {seed_kind::icon, {"png_icon", as_text(make_ico({png_image(16, 16, 0xFF2060C0)}))}},
        {seed_kind::seal, {"seal", seal}},
        {seed_kind::seal, {"cache_seal", cache_seal}},
        {seed_kind::cache_record, {"cache_record", record}},
        {seed_kind::program_record, {"program_record", program}},
    };
    for (int i = 2; i < argc; ++i) {
        const fs::path file = argv[i];
        const std::string bytes = read_file(file), name = file.stem().string();
        if (bytes.empty()) {
            std::fprintf(stderr, "make_packer_seeds: cannot read %s\n", argv[i]);
            return 1;
        }
        const std::string extension = file.extension().string();
        if (extension == ".ico") {
            seeds.insert({seed_kind::icon, {name, bytes}});
            continue;
        }
        if (extension == ".manifest") {
            seeds.insert({seed_kind::manifest, {name, bytes}});
            continue;
        }
        seeds.insert({seed_kind::image, {name, bytes}});
        if (extension == ".dll" || extension == ".exe") seeds.insert({seed_kind::library, {name, bytes}});
        const std::string packed_bytes = packed(file, archive, seal);
        if (!packed_bytes.empty()) seeds.insert({seed_kind::image, {name + "_packed", packed_bytes}});
        const std::string cached_bytes = packed(file, archive, cache_seal, record);
        if (!cached_bytes.empty()) seeds.insert({seed_kind::image, {name + "_cached", cached_bytes}});
        const std::string program_bytes = packed(file, archive, seal, "", program);
        if (!program_bytes.empty()) seeds.insert({seed_kind::image, {name + "_program", program_bytes}});
    }
    for (size_t r = 0; r < tovras_fuzz::fuzzed_reader_count; ++r) {
        const tovras_fuzz::fuzzed_reader& reader = tovras_fuzz::fuzzed_readers[r];
        const auto [first, last] = seeds.equal_range(reader.seeds);
        for (auto seed = first; seed != last; ++seed) {
            try {
                write_file(fs::path(argv[1]) / (std::string(reader.name) + "_" + seed->second.first),
                           reader.tag + seed->second.second);
            } catch (const std::exception&) {
                std::fprintf(stderr, "make_packer_seeds: cannot write into %s\n", argv[1]);
                return 1;
            }
        }
    }
    return 0;
}

// Writes the payload fuzzer's seed corpus: a few small, well-formed archive
// resources, each also behind its own seal and behind another stream's,
// made at build time rather than kept as binary files.
// Usage: make_seeds DIRECTORY
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/files.h"

using namespace tovras_test;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIRECTORY\n");
        return 2;
    }
    std::string text;
    // Adds whole lines until the text reaches 400000 bytes, so it ends less than one line past
    // that. The numbers start over after 976, which makes the text compress well.
    for (int i = 0; text.size() < 400000; ++i) text += "line " + std::to_string(i % 977) + " of a long file\n";
    // The stream is kept uncompressed beside the finished resource because the seals are computed
    // over the stream, not over the compressed frame.
    struct seed {
        std::string name;
        std::string stream;
        std::string resource;
    };
    // Covers empty files, a name outside the basic plane (two UTF-16 units), and data\x against
    // Data\X, which differ only in letter case.
    const std::string tree = record_stream({{u"main.dll", patterned_bytes(301)},
                                            {u"empty", ""},
                                            {u"lib\\b\u00e4r\\\u6f22\u5b57.txt", "text"},
                                            {u"lib\\\U0001F600\\zero", ""},
                                            {u"data\\x\\y\\deep.dat", std::string(5000, 'z')},
                                            {u"Data\\X\\odd", patterned_bytes(77, 2)}});
    // A zstd block holds at most 128 KiB, so this stream needs at least four.
    const std::string many_windows = record_stream({{u"a.dll", "a"}, {u"big\\text", text}});
    // The contents alone are 1600 bytes, so blocks of 512 split both entries.
    const std::string raw = record_stream({{u"a.dll", patterned_bytes(900, 3)}, {u"d\\e", patterned_bytes(700, 4)}});
    std::vector<seed> seeds = {
        {"end_marker_only", record_stream({}), archive_resource(compress_frame(record_stream({})))},
        {"one_entry", record_stream({{u"main.dll", "MZ run_code"}}),
         archive_resource(compress_frame(record_stream({{u"main.dll", "MZ run_code"}})))},
        {"tree", tree, archive_resource(compress_frame(tree, 19))},
        {"many_windows", many_windows, archive_resource(compress_frame(many_windows))},
        {"raw_blocks", raw, archive_resource(raw_block_frame(raw, 512))},
    };
    // A seal goes before the resource, behind its length (the fuzzer's input layout).
    auto behind = [](const std::string& seal, const std::string& resource) {
        // The length has one byte, so a seal may have at most 255 bytes, and its length must
        // differ from the signature's first byte or the fuzzer takes the input as unsealed.
        return std::string(1, static_cast<char>(seal.size())) + seal + resource;
    };
    for (const seed& s : seeds) {
        try {
            write_file(fs::path(argv[1]) / s.name, s.resource);
            write_file(fs::path(argv[1]) / (s.name + "_sealed"), behind(stream_seal(s.stream), s.resource));
            // One extra byte gives a well-formed seal that belongs to a different stream, which
            // leads to the mismatch path.
            write_file(fs::path(argv[1]) / (s.name + "_other_seal"), behind(stream_seal(s.stream + "x"), s.resource));
        } catch (const std::exception&) {
            std::fprintf(stderr, "make_seeds: cannot write %s\n", s.name.c_str());
            return 1;
        }
    }
    return 0;
}

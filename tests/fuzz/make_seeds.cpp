// Writes the payload fuzzer's seed corpus: a few small, well-formed archive
// resources, made at build time rather than kept as binary files.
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
    for (int i = 0; text.size() < 400000; ++i) text += "line " + std::to_string(i % 977) + " of a long file\n";
    struct seed {
        const char* name;
        std::string resource;
    };
    std::vector<seed> seeds = {
        {"end_marker_only", archive_resource(compress_frame(record_stream({})))},
        {"one_entry", archive_resource(compress_frame(record_stream({{u"main.dll", "MZ run_code"}})))},
        {"tree", archive_resource(compress_frame(
                     record_stream({{u"main.dll", patterned_bytes(301)},
                                    {u"empty", ""},
                                    {u"lib\\b\u00e4r\\\u6f22\u5b57.txt", "text"},
                                    {u"lib\\\U0001F600\\zero", ""},
                                    {u"data\\x\\y\\deep.dat", std::string(5000, 'z')},
                                    {u"Data\\X\\odd", patterned_bytes(77, 2)}}),
                     19))},
        {"many_windows", archive_resource(compress_frame(record_stream({{u"a.dll", "a"}, {u"big\\text", text}})))},
        {"raw_blocks", archive_resource(raw_block_frame(
                           record_stream({{u"a.dll", patterned_bytes(900, 3)}, {u"d\\e", patterned_bytes(700, 4)}}),
                           512))},
    };
    for (const seed& s : seeds) {
        try {
            write_file(fs::path(argv[1]) / s.name, s.resource);
        } catch (const std::exception&) {
            std::fprintf(stderr, "make_seeds: cannot write %s\n", s.name);
            return 1;
        }
    }
    return 0;
}

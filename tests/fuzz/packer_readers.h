// The packer's readers as the packer fuzzer drives them: one row each, with
// the kind of file its seeds are made of. A reader is added with one row in
// packer_readers.cpp; its seeds follow from the kind.
#pragma once

#include <cstddef>  // size_t
#include <cstdint>  // uint8_t

namespace tovras_fuzz {

enum class seed_kind {
    image,    // the templates, a packed executable and the fixtures' images
    library,  // main entries: DLLs and programs
    icon,     // .ico files
    archive,  // archive resources
    manifest,  // assembly manifests
    seal,      // seal resources
    cache_record,  // cache record resources
    program_record,  // program record resources
};

struct fuzzed_reader {
    char tag;  // the input's first byte that picks the reader
    const char* name;
    seed_kind seeds;
    // Reads `size` bytes at `data` as the packer reads a file a user gives it.
    void (*read)(const uint8_t* data, size_t size);
};

extern const fuzzed_reader fuzzed_readers[];
extern const size_t fuzzed_reader_count;

}  // namespace tovras_fuzz

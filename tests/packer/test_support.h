// What the packer's tests share beyond the tests' support library (files,
// scratch folders, programs run): the fixtures, patched PE bytes, a run of
// tovras-pack, and failures shown with their kind.
#pragma once

#include <cstdint>     // uint8_t, uint32_t
#include <filesystem>  // std::filesystem::path
#include <string>      // std::string
#include <vector>      // std::vector

#include "packer/pack_error.h"
#include "pe/pe_error.h"
#include "tests/support/files.h"
#include "tests/support/host_program.h"
#include "tests/support/scratch.h"

namespace tovras_test {

// Answers a file built by the tests' CMake (fixture_app.exe, fixture_main.dll, ...).
fs::path fixture(const std::string& name);

// Each answers "" for success, otherwise the failure's kind and text
// ("unsupported: a DLL, not an executable"), so that one assertion checks
// and shows both.
std::string outcome(const tovras::pe_error& error);
std::string outcome(const tovras::pack_error& error);

// Answers a copy of `file` with the little-endian field of `width` bytes at
// `offset` (counted from the "PE\0\0" signature when `from_pe`) set to `value`.
std::vector<uint8_t> patched(const fs::path& file, uint32_t offset, uint32_t value, int width, bool from_pe = true);

// Answers the line by which --list shows the seal of the decoded record
// stream `stream`, computed here from the stream.
std::string listed_seal_line(const std::string& stream);

// Answers the decoded record stream of an archive resource, read by the
// tests' own decoder.
std::string decoded_stream(const std::vector<uint8_t>& resource);

// Answers `text` with each "S/" standing for the scratch folder `s`.
std::string in_scratch(std::string text, const fs::path& s);

// Answers `text` with every `from` in it replaced by `to`.
std::string replace_all(std::string text, const std::string& from, const std::string& to);

// Answers every path below `dir`, folders included and links not followed,
// sorted: a refusal changes none.
std::vector<std::string> tree_of(const fs::path& dir);

// Runs tovras-pack with `args`; answers as run does.
run_result pack(const std::vector<std::string>& args);

// Answers the bytes of the resource of `type` (and `name`, unless 0) of
// `image` as wrestool extracts them, "" when it has none.
std::string extracted_resource(const fs::path& image, int type, int name = 0);

}  // namespace tovras_test

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>  // std::sort

#include "tests/support/archive_builder.h"
#include "tests/support/archive_decoder.h"

namespace tovras_test {

fs::path fixture(const std::string& name) { return fs::path(PACKER_FIXTURES) / name; }

std::string outcome(const tovras::pe_error& error) {
    using tovras::pe_error_kind;
    switch (error.kind) {
        // A success that still carries a text is not shown as "", so a test that expects success
        // fails on it.
        case pe_error_kind::none: return error.text.empty() ? "" : "none with a text: " + error.text;
        case pe_error_kind::unreadable: return "unreadable: " + error.text;
        case pe_error_kind::not_pe: return "not_pe: " + error.text;
        case pe_error_kind::damaged: return "damaged: " + error.text;
        case pe_error_kind::unsupported: return "unsupported: " + error.text;
        case pe_error_kind::too_large: return "too_large: " + error.text;
        case pe_error_kind::write_failed: return "write_failed: " + error.text;
        case pe_error_kind::stream_stopped: return "stream_stopped: " + error.text;
    }
    // The switch has no default; only a value outside the listed kinds gets here.
    return "an unknown kind: " + error.text;
}

std::string listed_seal_line(const std::string& stream) {
    const std::string seal = stream_seal(stream);
    return "seal: a new directory for every run; " + std::to_string(stream.size()) + " bytes decoded, XXH64 " +
           seal_xxh64_text(seal) + ", content key " + seal_key_text(seal) + "\n";
}

std::string decoded_stream(const std::vector<uint8_t>& resource) {
    const decoded_archive decoded = decode_archive(std::string(resource.begin(), resource.end()));
    EXPECT_EQ(decoded.error, "");
    std::vector<payload_file> files;
    // The stream is not the decoder's raw output: it is encoded anew from the decoded names and
    // contents, in their order.
    for (const decoded_entry& e : decoded.entries) files.push_back({e.name, e.content});
    return record_stream(files);
}

std::string outcome(const tovras::pack_error& error) {
    using tovras::pack_error_kind;
    switch (error.kind) {
        case pack_error_kind::none: return error.text.empty() ? "" : "none with a text: " + error.text;
        case pack_error_kind::usage: return "usage: " + error.text;
        case pack_error_kind::input: return "input: " + error.text;
        case pack_error_kind::output: return "output: " + error.text;
        case pack_error_kind::unreadable: return "unreadable: " + error.text;
    }
    return "an unknown kind: " + error.text;
}

std::vector<uint8_t> patched(const fs::path& file, uint32_t offset, uint32_t value, int width, bool from_pe) {
    std::vector<uint8_t> bytes = read_bytes(file);
    uint32_t at = offset;
    // The four bytes at 0x3C are the little-endian offset of the PE signature.
    if (from_pe) at += bytes[0x3C] | (bytes[0x3D] << 8) | (bytes[0x3E] << 16) | (bytes[0x3F] << 24);
    // Writes the lowest byte first: 0x010B with width 2 becomes 0B 01. A place beyond the end
    // makes at() throw instead of writing outside the copy.
    for (int i = 0; i < width; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
}

std::string in_scratch(std::string text, const fs::path& s) { return replace_all(text, "S/", s.string() + "/"); }

run_result pack(const std::vector<std::string>& args) {
    // The program's path comes first, the arguments after it.
    std::vector<std::string> argv{TOVRAS_PACK_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

std::string extracted_resource(const fs::path& image, int type, int name) {
    EXPECT_STRNE(TOOL_WRESTOOL, "") << "wrestool (icoutils) is needed";
    scratch s;
    const fs::path out = s / "resource.bin";
    std::vector<std::string> args = {TOOL_WRESTOOL, "-x", "--raw", "--type=" + std::to_string(type)};
    if (name != 0) args.push_back("--name=" + std::to_string(name));
    args.insert(args.end(), {"-o", out.string(), image.string()});
    const run_result r = run(args);
    return r.status == 0 && fs::exists(out) ? read_file(out) : "";
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains `from` is not
    // replaced again: "a" to "aa" ends after one pass.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::vector<std::string> tree_of(const fs::path& dir) {
    std::vector<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(dir)) paths.push_back(e.path().string());
    // Directory iteration has no fixed order; sorting makes two listings comparable.
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace tovras_test

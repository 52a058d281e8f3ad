/*
 * Builds the sample application folder, the command line that packs it, and a packed executable
 * put together straight from given archive bytes. The first two feed the packer command itself,
 * while the last goes through the PE library: open the template, edit its resource leaves, lay
 * them out, then stream the archive into place. Failures there are gtest assertions, so a failed
 * step returns early and the caller's test is marked failed.
 */
#include "pack_app.h"

#include <cstdio>  // std::fopen, std::fwrite

#include <gtest/gtest.h>

#include "payload/archive_format.h"

namespace tovras_test {

void make_app(const fs::path& app, size_t big_size) {
    fs::create_directories(app / "lib");
    fs::copy_file(fixture("fixture_main.dll"), app / "app.dll");
    fs::copy_file(fixture("fixture_other.dll"), app / "lib/helper.dll");
    write_text(app / "data/config.txt", "greeting=hello\n");
    write_bytes(app / "data/big.bin", sample_bytes(big_size, 3));
    write_text(app / "empty.txt", "");
    // The literal is split because "e" is a hex digit: unsplit, "\xA9es" would be read as one
    // longer escape.
    write_text(app / "donn\xC3\xA9" "es/r\xC3\xA9sum\xC3\xA9.txt", "caf\xC3\xA9\n");
}

std::vector<std::string> pack_args(const fs::path& app, const fs::path& out, const std::vector<std::string>& extra,
                                   const fs::path& launcher) {
    std::vector<std::string> args = {"--main", "app.dll", "--output", out.string(), "--launcher",
                                     (launcher.empty() ? fixture("fixture_app.exe") : launcher).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(app.string());
    return args;
}

void pack_with_archive_bytes(const fs::path& template_path, const std::vector<uint8_t>& archive, const fs::path& out,
                             tovras::pe_template* opened, const std::string* seal, const std::string* record) {
    tovras::pe_template launcher;
    ASSERT_EQ(outcome(tovras::open_pe_template(template_path, launcher)), "");
    std::vector<tovras::resource_leaf> leaves = launcher.leaves;
    // This leaf has no bytes yet; the callback given to write_with_resources supplies its size and
    // content.
    tovras::set_streamed_leaf(leaves, archive_resource_type, archive_resource_id);
    if (seal != nullptr)
        tovras::set_leaf_bytes(leaves, archive_resource_type, seal_resource_id, {seal->begin(), seal->end()});
    if (record != nullptr)
        tovras::set_leaf_bytes(leaves, archive_resource_type, cache_record_resource_id, {record->begin(), record->end()});
    tovras::resource_section section;
    ASSERT_EQ(outcome(tovras::lay_out_resources(leaves, launcher.section_rva, launcher.reader, section)), "");
    std::FILE* file = std::fopen(out.c_str(), "w+b");
    ASSERT_NE(file, nullptr);
    const tovras::pe_error error =
        tovras::write_with_resources(launcher, section, file, [&](std::FILE* stream, uint64_t& size) {
            size = archive.size();
            return std::fwrite(archive.data(), 1, archive.size(), stream) == archive.size();
        });
    // Closed before the result is asserted, since a failed assertion returns at once and would
    // leave the stream open.
    std::fclose(file);
    ASSERT_EQ(outcome(error), "");
    if (opened != nullptr) *opened = std::move(launcher);
}

}  // namespace tovras_test

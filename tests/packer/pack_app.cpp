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
                             tovras::pe_template* opened, const std::string* seal, const std::string* record,
                             const std::string* program) {
    tovras::pe_template launcher;
    ASSERT_EQ(outcome(tovras::open_pe_template(template_path, launcher)), "");
    std::vector<tovras::resource_leaf> leaves = launcher.leaves;
    tovras::set_streamed_leaf(leaves, archive_resource_type, archive_resource_id);
    if (seal != nullptr)
        tovras::set_leaf_bytes(leaves, archive_resource_type, seal_resource_id, {seal->begin(), seal->end()});
    if (record != nullptr)
        tovras::set_leaf_bytes(leaves, archive_resource_type, cache_record_resource_id, {record->begin(), record->end()});
    if (program != nullptr)
        tovras::set_leaf_bytes(leaves, archive_resource_type, program_record_resource_id,
                               {program->begin(), program->end()});
    tovras::resource_section section;
    ASSERT_EQ(outcome(tovras::lay_out_resources(leaves, launcher.section_rva, launcher.reader, section)), "");
    std::FILE* file = std::fopen(out.c_str(), "w+b");
    ASSERT_NE(file, nullptr);
    const tovras::pe_error error =
        tovras::write_with_resources(launcher, section, file, [&](std::FILE* stream, uint64_t& size) {
            size = archive.size();
            return std::fwrite(archive.data(), 1, archive.size(), stream) == archive.size();
        });
    std::fclose(file);
    ASSERT_EQ(outcome(error), "");
    if (opened != nullptr) *opened = std::move(launcher);
}

std::string manifest_asking(const std::string& level) {
    return "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">"
           "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>"
           "<requestedExecutionLevel level=\"" + level + "\" uiAccess=\"false\"/>"
           "</requestedPrivileges></security></trustInfo></assembly>\n";
}

uint16_t subsystem_of(const fs::path& exe) {
    const std::vector<uint8_t> b = read_bytes(exe);
    const uint32_t pe = b.at(0x3C) | (b.at(0x3D) << 8);
    return static_cast<uint16_t>(b.at(pe + 24 + 68) | (b.at(pe + 24 + 69) << 8));
}

std::string listed_line(const fs::path& exe, const std::string& start) {
    const run_result listed = pack({"--list", exe.string()});
    EXPECT_EQ(listed.status, 0) << listed.err;
    const size_t at = listed.out.find("\n" + start);
    if (at == std::string::npos) return "no line " + start + "in: " + listed.out;
    return listed.out.substr(at + 1, listed.out.find('\n', at + 1) - at - 1);
}

packer_with_templates::packer_with_templates(const scratch& s) : bin(s / "bin") {
    fs::create_directories(bin);
    fs::copy_file(TOVRAS_PACK_EXE, bin / "tovras-pack");
    fs::permissions(bin / "tovras-pack", fs::perms::owner_exec, fs::perm_options::add);
    fs::copy_file(fixture("fixture_app.exe"), bin / "tovras-launcher.exe");
    write_bytes(bin / "tovras-launcher-console.exe", patched(fixture("fixture_app.exe"), 24 + 68, 3, 2));
}

run_result packer_with_templates::pack_with(const std::vector<std::string>& options, const fs::path& app,
                                            const fs::path& out, const std::string& main, bool quiet) const {
    std::vector<std::string> args = {(bin / "tovras-pack").string()};
    if (quiet) args.push_back("--quiet");
    args.insert(args.end(), {"--main", main, "--output", out.string()});
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(app.string());
    return run(args);
}

}  // namespace tovras_test

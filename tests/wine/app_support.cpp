// Packaged applications for the integration tests.
#include "tests/wine/app_support.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <sstream>

#include "tests/wine/wine_support.h"
#include "writer/archive_writer.h"

namespace wine {

fs::path fixture(const std::string& file_name) { return windows_dir() / "tests" / "fixtures" / file_name; }

fs::path write_app_archive(const fs::path& dir, const fs::path& main_library, const std::vector<app_file>& files,
                           const std::string& main_name) {
    std::vector<tovras::archive_entry> entries = {{main_name, main_library}};
    fs::create_directories(dir);
    fs::path source = dir / "src";
    int n = 0;
    for (const app_file& file : files) {
        fs::path stored = source / std::to_string(n++);
        write_file(stored, file.bytes);
        entries.push_back({file.name, stored});
    }
    fs::path archive = dir / "archive.bin";
    std::string error = tovras::write_archive_file(entries, tovras::archive_settings{3, 1, {}}, archive);
    EXPECT_EQ(error, "");
    return archive;
}

fs::path make_app(const fs::path& dir, const fs::path& main_library, const std::vector<app_file>& files,
                  const std::string& exe_name) {
    return link_launcher(write_app_archive(dir, main_library, files), dir / exe_name);
}

std::string record(const std::u16string& name, const std::string& content) {
    std::string bytes;
    for (char16_t unit : name) bytes += static_cast<char>(unit & 0xFF), bytes += static_cast<char>(unit >> 8);
    bytes += std::string(2, '\0');
    uint64_t size = content.size();
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>(size >> (8 * i) & 0xFF);
    return bytes + content;
}

std::string end_marker() { return std::string(2, '\0'); }

std::string compress_frame(const std::string& decompressed) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 27);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0);
    std::string frame;
    std::string piece(ZSTD_CStreamOutSize(), '\0');
    // Fed in pieces and ended with an empty call, so zstd never learns the size and keeps window log 27.
    for (size_t at = 0;; at += 65536) {
        bool last = at >= decompressed.size();
        ZSTD_inBuffer input = {decompressed.data() + (last ? decompressed.size() : at),
                               last ? 0 : std::min<size_t>(65536, decompressed.size() - at), 0};
        size_t left;
        do {
            ZSTD_outBuffer output = {piece.data(), piece.size(), 0};
            left = ZSTD_compressStream2(context, &output, &input, last ? ZSTD_e_end : ZSTD_e_continue);
            frame.append(piece.data(), output.pos);
        } while (last ? left != 0 : input.pos < input.size);
        if (last) break;
    }
    ZSTD_freeCCtx(context);
    return frame;
}

std::string resource_bytes(const std::string& frame, bool with_trailer) {
    std::string bytes = "JOR" + frame;
    if (!with_trailer) return bytes;
    uint64_t field = bytes.size() + 7;  // where the trailer's last field begins: S - 8
    bytes += std::string(7, '\0');
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>(field >> (8 * i) & 0xFF);
    return bytes;
}

uint64_t fnv1a(const std::string& bytes) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char b : bytes) hash = (hash ^ b) * 1099511628211ull;
    return hash;
}

std::string listing_entry(const std::string& bytes) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a(bytes)));
    return std::to_string(bytes.size()) + "\t" + hex;
}

app_report parse_report(const std::string& out) {
    app_report report;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("argv[", 0) == 0) report.argv.push_back(line.substr(line.find("]=") + 2));
        else if (line.rfind("env:", 0) == 0 && line.find('=') != std::string::npos)
            report.env[line.substr(4, line.find('=') - 4)] = line.substr(line.find('=') + 1);
        else if (line.rfind("module=", 0) == 0) report.module = line.substr(7);
        else if (line.rfind("exe=", 0) == 0) report.exe = line.substr(4);
        else if (line.rfind("cwd=", 0) == 0) report.cwd = line.substr(4);
    }
    return report;
}

std::map<std::string, std::string> parse_listing(const std::string& out) {
    std::map<std::string, std::string> files;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("file=", 0) == 0) {
            size_t tab = line.find('\t');
            files[line.substr(5, tab - 5)] = line.substr(tab + 1);
        }
    return files;
}

fs::path host_path(const std::string& windows) {
    std::string text = windows;
    if (text.size() >= 2 && (text[0] == 'Z' || text[0] == 'z') && text[1] == ':') text = text.substr(2);
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

}  // namespace wine

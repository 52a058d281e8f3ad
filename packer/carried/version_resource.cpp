// The version information is built whole, never patched: the library's is
// read into its parts, the options set, and the block encoded anew, so
// the fixed part and the strings cannot disagree on what was given.
#include "packer/carried/version_resource.h"

#include <algorithm>  // std::find_if, std::min

#include "archive/unicode.h"
#include "pe/file_reader.h"
#include "pe/pe_image.h"

namespace tovras {

namespace {

constexpr uint32_t max_version_size = 0xFFFF;  // what VS_VERSIONINFO's length field holds

// Reads up to four numbers separated by dots from the start of `text`;
// answers how many characters they took, 0 when none.
size_t read_parts(const std::string& text, unsigned (&parts)[4], size_t& count) {
    size_t at = 0;
    count = 0;
    while (count < 4) {
        size_t digits = 0;
        unsigned value = 0;
        while (at + digits < text.size() && text[at + digits] >= '0' && text[at + digits] <= '9' && digits < 6) {
            value = value * 10 + static_cast<unsigned>(text[at + digits] - '0');
            ++digits;
        }
        if (digits == 0 || value > 0xFFFF) break;
        parts[count++] = value;
        at += digits;
        if (count == 4 || at + 1 >= text.size() || text[at] != '.' || text[at + 1] < '0' || text[at + 1] > '9') break;
        ++at;
    }
    return count == 0 ? 0 : at;
}

four_part_version join(const unsigned (&parts)[4], size_t count) {
    four_part_version v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 16 | (i < count ? parts[i] : 0);
    return v;
}

std::u16string utf16(const std::string& text) {
    std::u16string units;
    utf8_to_utf16(text, units);  // a version's digits or the output's name, both from UTF-8
    return units;
}

std::u16string version_text(four_part_version v) {
    std::string text;
    for (int shift = 48; shift >= 0; shift -= 16)
        text += std::to_string((v >> shift) & 0xFFFF) + (shift != 0 ? "." : "");
    return utf16(text);
}

// Reads the first RT_VERSION leaf of `library`, preferring id 1, into
// `info`, and sets `found`; `leaf` gets its language and code page. Fails
// with kind input when the library's resources or that leaf are damaged.
pack_error read_library_version(const std::vector<uint8_t>& library, version_info& info, resource_leaf& leaf,
                                bool& found) {
    found = false;
    file_reader reader;
    std::vector<resource_leaf> leaves;
    if (pe_error error = read_image_resources(library, reader, leaves)) return input_error(error.text);
    auto version = std::find_if(leaves.begin(), leaves.end(), [](const resource_leaf& l) {
        return is_id(l.type, rt_version) && is_id(l.name, version_info_id);
    });
    if (version == leaves.end())
        version = std::find_if(leaves.begin(), leaves.end(), [](const resource_leaf& l) { return is_id(l.type, rt_version); });
    if (version == leaves.end()) return {};
    leaf = *version;
    leaf.size = std::min(leaf.size, max_version_size);  // the rest can only be padding
    std::vector<uint8_t> bytes;
    if (!leaf_bytes(leaf, reader, bytes)) return input_error("its version information cannot be read");
    if (pe_error error = parse_version_info(bytes, info)) return input_error(error.text);
    found = true;
    return {};
}

}  // namespace

std::optional<four_part_version> parse_four_part_version(const std::string& text) {
    unsigned parts[4];
    size_t count = 0;
    const size_t used = read_parts(text, parts, count);
    if (count != 4 || used != text.size()) return std::nullopt;
    return join(parts, count);
}

std::optional<four_part_version> leading_version(const std::string& text) {
    unsigned parts[4];
    size_t count = 0;
    if (read_parts(text, parts, count) == 0) return std::nullopt;
    return join(parts, count);
}

void apply_version_options(const version_options& o, const std::string& output_name, version_info& info) {
    info.file_type = version_file_application;
    info.file_subtype = 0;
    if (o.file_version) {
        info.file_version = *o.file_version;
        set_version_string(info, u"FileVersion", version_text(info.file_version));
    }
    if (o.product_version) {
        // Free text keeps the fixed part's version unless it begins with one.
        if (o.leading_product_version) info.product_version = *o.leading_product_version;
        set_version_string(info, u"ProductVersion", *o.product_version);
    }
    const std::pair<const char16_t*, const std::optional<std::u16string>*> strings[] = {
        {u"ProductName", &o.product_name}, {u"FileDescription", &o.file_description},
        {u"CompanyName", &o.company},      {u"LegalCopyright", &o.copyright}};
    for (const auto& [key, value] : strings)
        if (*value) set_version_string(info, key, **value);
    set_version_string(info, u"OriginalFilename", utf16(output_name));
}

pack_error add_version_resource(const std::vector<uint8_t>& library, const version_options& options,
                                const std::string& output_name, std::vector<resource_leaf>& leaves) {
    version_info info;
    resource_leaf leaf;
    bool found = false;
    if (pack_error error = read_library_version(library, info, leaf, found)) return error;
    if (!found && !options.any()) return {};
    apply_version_options(options, output_name, info);
    std::vector<uint8_t> bytes;
    // Only long texts given on the command line can make it too large.
    if (encode_version_info(info, bytes))
        return usage_error("the version fields given make the version information larger than the 65535 bytes it "
                           "can hold");
    resource_leaf version;
    version.type.id = rt_version;
    version.name.id = version_info_id;
    version.language = found ? leaf.language : info.tables.front().language;
    version.codepage = found ? leaf.codepage : 0;
    version.origin = resource_origin::in_memory;
    version.bytes = std::move(bytes);
    std::erase_if(leaves, [](const resource_leaf& l) { return is_id(l.type, rt_version); });
    leaves.push_back(std::move(version));
    return {};
}

}  // namespace tovras

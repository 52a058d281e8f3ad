// The template's manifest is edited in place, one attribute value, so that
// everything else it declares (compatibility, long paths, common controls)
// stays byte for byte.
#include "packer/carried/manifest.h"

#include <string>  // std::string, std::to_string

#include "packer/carried/xml_check.h"
#include "pe/pe_image.h"

namespace tovras {

namespace {

const std::string assembly_namespace = "urn:schemas-microsoft-com:asm.v1";
constexpr uint64_t max_manifest_size = 1 << 20;  // far above any real manifest; bounds what is read

// The language is not compared, so a manifest stored in several languages matches once for each.
bool is_manifest(const resource_leaf& leaf) {
    return is_id(leaf.type, rt_manifest) && is_id(leaf.name, process_manifest_id);
}

// Answers the level attribute of the requestedExecutionLevel among
// `elements` (the last, should there be several), or null.
const xml_attribute* execution_level(const std::vector<xml_element>& elements) {
    // Points into `elements`, so it is valid only while that vector lives unchanged. A later
    // element without a level leaves an earlier one's answer standing.
    const xml_attribute* level = nullptr;
    for (const xml_element& e : elements)
        if (e.local_name == "requestedExecutionLevel")
            for (const xml_attribute& a : e.attributes)
                if (a.name == "level") level = &a;
    return level;
}

// Answers in `level` the level of the requestedExecutionLevel in `text`,
// "" for none; false with `why` when it is not well-formed.
bool level_of(const std::string& text, std::string& level, std::string& why) {
    std::vector<xml_element> elements;
    if (!check_xml(text, elements, why)) return false;
    const xml_attribute* found = execution_level(elements);
    level = found != nullptr ? found->value : "";
    return true;
}

}  // namespace

bool asks_for_elevation(const std::string& level) {
    return level == level_require_administrator || level == level_highest_available;
}

pack_error check_assembly_manifest(const std::string& text) {
    std::vector<xml_element> elements;
    std::string why;
    if (!check_xml(text, elements, why)) return input_error("not well-formed XML (" + why + ")");
    // Relies on check_xml listing the root first whenever it succeeds.
    const xml_element& root = elements.front();
    if (root.local_name != "assembly" || root.namespace_uri != assembly_namespace)
        return input_error("not an assembly manifest (its root element is <" + root.name + "> in " +
                           (root.namespace_uri.empty() ? "no namespace" : "the namespace " + root.namespace_uri) +
                           "; a manifest's is <assembly> in the namespace " + assembly_namespace + ")");
    for (const xml_attribute& a : root.attributes)
        if (a.name == "manifestVersion" && a.value == "1.0") return {};
    return input_error("not an assembly manifest (<" + root.name + "> has no manifestVersion=\"1.0\")");
}

pack_error set_execution_level(std::vector<resource_leaf>& leaves, file_reader& reader, const std::string& level,
                               const std::string& asker) {
    bool found = false;
    for (resource_leaf& leaf : leaves) {
        if (!is_manifest(leaf)) continue;
        found = true;
        std::vector<uint8_t> bytes;
        if (!leaf_bytes(leaf, reader, bytes)) return input_error("its manifest cannot be read");
        std::string text(bytes.begin(), bytes.end());
        std::vector<xml_element> elements;
        std::string why;
        if (!check_xml(text, elements, why)) return input_error("its manifest is not well-formed XML (" + why + ")");
        const xml_attribute* written = execution_level(elements);
        if (written == nullptr)
            return input_error("its manifest has no requestedExecutionLevel with a level for " + asker + " to set");
        text.replace(written->value_offset, written->value_size, level);
        leaf.origin = resource_origin::in_memory;
        leaf.bytes.assign(text.begin(), text.end());
    }
    if (!found) return input_error("it has no manifest (RT_MANIFEST 1) for " + asker + " to change");
    return {};
}

pack_error require_administrator(std::vector<resource_leaf>& leaves, file_reader& reader) {
    return set_execution_level(leaves, reader, level_require_administrator, "--uac-admin");
}

pack_error program_execution_level(const std::vector<uint8_t>& image, std::string& level) {
    level.clear();
    file_reader reader;
    std::vector<resource_leaf> leaves;
    if (pe_error error = read_image_resources(image, reader, leaves)) return input_error(error.text);
    for (const resource_leaf& leaf : leaves) {
        if (!is_manifest(leaf)) continue;
        if (leaf.size > max_manifest_size)
            return input_error("its manifest is too large (" + std::to_string(leaf.size) + " bytes, more than 1 MiB)");
        std::vector<uint8_t> bytes;
        if (!leaf_bytes(leaf, reader, bytes)) return input_error("its manifest cannot be read");
        std::string why;
        if (!level_of(std::string(bytes.begin(), bytes.end()), level, why))
            return input_error("its manifest is not well-formed XML (" + why + ")");
        return {};  // the first language: Windows takes one
    }
    return {};
}

pack_error use_manifest_file(const std::filesystem::path& file, std::vector<resource_leaf>& leaves,
                             std::string* level) {
    file_reader reader;
    if (pe_error error = open_file_reader(file, reader)) return pe_failure(error);
    if (reader.size > max_manifest_size)
        return input_error("too large for a manifest (" + std::to_string(reader.size) + " bytes, more than 1 MiB)");
    std::string text(reader.size, '\0');
    if (!read_at(reader, 0, text.data(), text.size())) return unreadable_error("it changed while read");
    if (pack_error error = check_assembly_manifest(text)) return error;
    std::string why;
    if (level != nullptr) level_of(text, *level, why);  // well-formed, as the check above says
    bool found = false;
    for (resource_leaf& leaf : leaves)
        if (is_manifest(leaf)) {
            found = true;
            leaf.origin = resource_origin::in_memory;
            leaf.bytes.assign(text.begin(), text.end());
        }
    if (!found) {
        resource_leaf leaf;
        leaf.type.id = rt_manifest;
        leaf.name.id = process_manifest_id;
        leaf.bytes.assign(text.begin(), text.end());
        leaves.push_back(std::move(leaf));
    }
    return {};
}

}  // namespace tovras

// A group (GRPICONDIR) is a 6-byte header, then one 14-byte entry per image:
// the image's fields, its size and the RT_ICON id that holds it.
#include "pe/icon_group.h"

#include <set>     // std::set
#include <string>  // std::to_string

#include "pe/byte_io.h"

namespace tovras {

namespace {

constexpr size_t group_header_size = 6;
constexpr size_t group_entry_size = 14;
constexpr size_t group_entry_id = 12;  // GRPICONDIRENTRY.nId

// Lays out the group's bytes; `ids[i]` names the leaf that holds `images[i]`, so there must be an
// id for each image.
std::vector<uint8_t> make_group(const std::vector<icon_image>& images, const std::vector<uint16_t>& ids) {
    std::vector<uint8_t> group;
    append_u16(group, 0);
    append_u16(group, 1);  // an icon, not a cursor
    // The field has 16 bits; the caller stops before this when it finds fewer ids than images, so
    // at most 65535 images get here.
    append_u16(group, static_cast<uint16_t>(images.size()));
    for (size_t i = 0; i < images.size(); ++i) {
        const icon_image& image = images[i];
        group.push_back(image.width);
        group.push_back(image.height);
        group.push_back(image.color_count);
        group.push_back(image.reserved);
        append_u16(group, image.planes);
        append_u16(group, image.bit_count);
        append_u32(group, static_cast<uint32_t>(image.bytes.size()));
        append_u16(group, ids[i]);
    }
    return group;
}

// Answers the RT_ICON ids that a group names, as far as its bytes hold them.
std::vector<uint16_t> group_ids(const std::vector<uint8_t>& group) {
    std::vector<uint16_t> ids;
    if (group.size() < group_header_size) return ids;
    const size_t count = load_u16(&group[4]);
    // The stored count is only an upper limit; the bytes decide. A group of 34 bytes that claims 3
    // entries gives 2, as 6 + 2 * 14 = 34 but a third would need 48.
    for (size_t i = 0; i < count && group_header_size + group_entry_size * (i + 1) <= group.size(); ++i)
        ids.push_back(load_u16(&group[group_header_size + group_entry_size * i + group_entry_id]));
    return ids;
}

// Answers the RT_ICON leaf `id`, in `language` where there is one; null for none.
const resource_leaf* icon_leaf(const std::vector<resource_leaf>& leaves, uint16_t id, uint16_t language) {
    const resource_leaf* found = nullptr;
    for (const resource_leaf& l : leaves)
        if (is_id(l.type, rt_icon) && is_id(l.name, id) && (found == nullptr || l.language == language)) found = &l;
    return found;
}

}  // namespace

icon_image icon_image_of_entry(const uint8_t* entry) {
    icon_image image;
    image.width = entry[0];
    image.height = entry[1];
    image.color_count = entry[2];
    image.reserved = entry[3];
    image.planes = load_u16(entry + 4);
    image.bit_count = load_u16(entry + 6);
    return image;
}

pe_error read_icon_group(const std::vector<resource_leaf>& leaves, file_reader& reader,
                         std::vector<icon_image>& images) {
    images.clear();
    const resource_leaf* group_leaf = nullptr;
    for (const resource_leaf& l : leaves)
        if (is_id(l.type, rt_group_icon)) {
            group_leaf = &l;
            break;
        }
    if (group_leaf == nullptr) return {};
    std::vector<uint8_t> group;
    if (!leaf_bytes(*group_leaf, reader, group)) return {pe_error_kind::unreadable, "its icon group cannot be read"};
    const size_t count = group.size() < group_header_size ? 0 : load_u16(&group[4]);
    if (group.size() < group_header_size || group.size() < group_header_size + group_entry_size * count)
        return {pe_error_kind::damaged, "its icon group is cut short"};
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* entry = &group[group_header_size + group_entry_size * i];
        const uint16_t id = load_u16(entry + group_entry_id);
        const resource_leaf* icon = icon_leaf(leaves, id, group_leaf->language);
        if (icon == nullptr)
            return {pe_error_kind::damaged, "its icon group names the icon image " + std::to_string(id) +
                                                ", which it does not have"};
        icon_image image = icon_image_of_entry(entry);
        if (!leaf_bytes(*icon, reader, image.bytes))
            return {pe_error_kind::unreadable, "its icon image " + std::to_string(id) + " cannot be read"};
        images.push_back(std::move(image));
    }
    return {};
}

pe_error replace_icon_group(std::vector<resource_leaf>& leaves, const std::vector<icon_image>& images,
                            uint16_t new_group_id, file_reader& reader) {
    // This name and the neutral language stand when the loop below meets no group.
    resource_key group_name;
    group_name.id = new_group_id;
    uint16_t language = 0;
    std::set<uint16_t> dropped, kept;  // RT_ICON ids of the replaced groups and of the other groups
    bool found = false;
    for (const resource_leaf& l : leaves) {
        if (!is_id(l.type, rt_group_icon)) continue;
        // The first group in list order sets the name and language; later leaves of the same name
        // are its other languages and are replaced with it.
        if (!found) {
            found = true;
            group_name = l.name;
            language = l.language;
        }
        std::vector<uint8_t> group;
        // Groups are read before anything is erased, so this failure leaves `leaves` as it was.
        if (!leaf_bytes(l, reader, group)) return {pe_error_kind::unreadable, "an icon group cannot be read"};
        for (uint16_t id : group_ids(group)) (l.name == group_name ? dropped : kept).insert(id);
    }
    // An image shared with another group must stay: with 1, 2, 3 dropped and 3, 4 kept, only 1 and
    // 2 go. Icons with a string name stay too, since group entries refer to images by number.
    std::erase_if(leaves, [&](const resource_leaf& l) {
        if (is_id(l.type, rt_group_icon)) return l.name == group_name;
        return is_id(l.type, rt_icon) && !l.name.named && dropped.count(l.name.id) != 0 && kept.count(l.name.id) == 0;
    });

    // Collected after the erase, so that the ids just freed can be taken again.
    std::set<uint16_t> used;
    for (const resource_leaf& l : leaves)
        if (is_id(l.type, rt_icon) && !l.name.named) used.insert(l.name.id);
    std::vector<uint16_t> ids;
    // The counter is wider than an id so that it can pass 0xFFFF and end the loop. With only id 3
    // in use, three images get 1, 2 and 4.
    for (uint32_t id = 1; ids.size() < images.size() && id <= 0xFFFF; ++id)
        if (used.count(static_cast<uint16_t>(id)) == 0) ids.push_back(static_cast<uint16_t>(id));
    if (ids.size() < images.size()) return {pe_error_kind::too_large, "no free icon ids are left"};

    for (size_t i = 0; i < images.size(); ++i) {
        resource_leaf icon;
        icon.type.id = rt_icon;
        icon.name.id = ids[i];
        icon.language = language;
        icon.bytes = images[i].bytes;
        leaves.push_back(std::move(icon));
    }
    resource_leaf group;
    group.type.id = rt_group_icon;
    group.name = group_name;
    group.language = language;
    group.bytes = make_group(images, ids);
    leaves.push_back(std::move(group));
    return {};
}

}  // namespace tovras

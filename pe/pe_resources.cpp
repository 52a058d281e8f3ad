// The resource tree has three levels: type, name, language. Each level is a
// directory table (16 bytes, then 8-byte entries, named ones first), and
// each language entry points at a 16-byte data entry (RVA, size, code
// page). Offsets inside the tree count from the start of the resource
// directory; the data entries hold image addresses.
#include "pe/pe_resources.h"

#include <algorithm>  // std::stable_sort, std::find_if
#include <string>     // std::string, std::to_string

#include "pe/byte_io.h"

namespace tovras {

bool operator==(const resource_key& a, const resource_key& b) {
    return a.named == b.named && (a.named ? a.name == b.name : a.id == b.id);
}

bool is_id(const resource_key& key, uint16_t id) { return !key.named && key.id == id; }

namespace {

constexpr uint32_t table_header_size = 16;
constexpr uint32_t table_entry_size = 8;
constexpr uint32_t data_entry_size = 16;
constexpr uint32_t high_bit = 0x80000000u;
constexpr size_t max_leaves = 65536;  // far above any real image; bounds a tree whose entries share tables

// Reads inside the resource directory: [0, limit) relative to its start.
struct tree_reader {
    file_reader& file;
    uint64_t base;   // file offset of the resource directory
    uint64_t limit;  // bytes of the section from the directory on

    bool read(uint64_t offset, void* out, size_t count) {
        return offset <= limit && count <= limit - offset && read_at(file, base + offset, out, count);
    }
};

// Answers the key for a message: its id, or its name with what is not ASCII as '?'.
std::string describe(const resource_key& key) {
    if (!key.named) return std::to_string(key.id);
    std::string text = "\"";
    for (char16_t c : key.name) text += c < 0x80 ? static_cast<char>(c) : '?';
    return text + "\"";
}

pe_error damaged(const std::string& what) {
    return {pe_error_kind::damaged, "damaged resource directory (" + what + ")"};
}

// Reads the key of an entry: an id, or the offset of a length-prefixed
// UTF-16 string. Answers false when the string lies outside the tree.
bool read_key(tree_reader& tree, uint32_t raw, resource_key& key) {
    key = resource_key{};
    if ((raw & high_bit) == 0) {
        key.id = static_cast<uint16_t>(raw);
        return true;
    }
    key.named = true;
    uint8_t length[2];
    const uint32_t offset = raw & ~high_bit;
    if (!tree.read(offset, length, 2)) return false;
    std::vector<uint8_t> units(2 * static_cast<size_t>(load_u16(length)));
    if (!tree.read(offset + 2ull, units.data(), units.size())) return false;
    for (size_t i = 0; i < units.size(); i += 2) key.name.push_back(static_cast<char16_t>(load_u16(&units[i])));
    return true;
}

struct table_entry {
    uint32_t key;
    uint32_t target;
};

bool read_table(tree_reader& tree, uint32_t offset, std::vector<table_entry>& entries) {
    uint8_t header[table_header_size];
    if (!tree.read(offset, header, sizeof header)) return false;
    const size_t count = static_cast<size_t>(load_u16(header + 12)) + load_u16(header + 14);
    std::vector<uint8_t> raw(count * table_entry_size);
    if (!tree.read(offset + static_cast<uint64_t>(table_header_size), raw.data(), raw.size())) return false;
    entries.clear();
    for (size_t i = 0; i < count; ++i)
        entries.push_back({load_u32(&raw[i * table_entry_size]), load_u32(&raw[i * table_entry_size + 4])});
    return true;
}

// Answers whether `a` goes before `b` in a directory table: named entries
// first, in the order the image read has them (its linker sorted them),
// then ids ascending.
bool key_before(const resource_key& a, const resource_key& b) {
    if (a.named != b.named) return a.named;
    return !a.named && a.id < b.id;
}

void pad_to(std::vector<uint8_t>& b, size_t alignment) { b.resize(align_up(b.size(), alignment), 0); }

}  // namespace

pe_error read_resources(file_reader& reader, const pe_headers& h, std::vector<resource_leaf>& leaves) {
    leaves.clear();
    const pe_data_directory directory = data_directory(h, directory_resource);
    if (directory.rva == 0 || directory.size == 0) return {};
    const pe_section* home = nullptr;
    for (const pe_section& s : h.sections)
        if (s.raw_pointer != 0 && directory.rva >= s.virtual_address && directory.rva - s.virtual_address < s.raw_size)
            home = &s;
    if (home == nullptr) return damaged("it lies outside the sections of the file");
    const uint32_t start = directory.rva - home->virtual_address;
    tree_reader tree{reader, static_cast<uint64_t>(home->raw_pointer) + start, home->raw_size - start};

    std::vector<table_entry> types, names, languages;
    if (!read_table(tree, 0, types)) return damaged("the root table is cut short");
    for (const table_entry& t : types) {
        resource_leaf leaf;
        if (!read_key(tree, t.key, leaf.type)) return damaged("a type name is cut short");
        const std::string type_text = "type " + describe(leaf.type);
        if ((t.target & high_bit) == 0 || !read_table(tree, t.target & ~high_bit, names))
            return damaged(type_text + " has no table of names");
        for (const table_entry& n : names) {
            if (!read_key(tree, n.key, leaf.name)) return damaged("a name of " + type_text + " is cut short");
            const std::string name_text = type_text + " name " + describe(leaf.name);
            if ((n.target & high_bit) == 0 || !read_table(tree, n.target & ~high_bit, languages))
                return damaged(name_text + " has no table of languages");
            for (const table_entry& l : languages) {
                if ((l.key & high_bit) != 0) return damaged(name_text + " has a named language");
                leaf.language = static_cast<uint16_t>(l.key);
                uint8_t entry[data_entry_size];
                if ((l.target & high_bit) != 0 || !tree.read(l.target, entry, sizeof entry))
                    return damaged(name_text + " has no data entry");
                leaf.size = load_u32(entry + 4);
                leaf.codepage = load_u32(entry + 8);
                const auto offset = rva_to_offset(h, load_u32(entry), leaf.size);
                if (!offset) return damaged("the data of " + name_text + " lies outside the file");
                leaf.origin = resource_origin::template_file;
                leaf.file_offset = *offset;
                if (leaves.size() == max_leaves) return damaged("more than 65536 resources");
                leaves.push_back(leaf);
            }
        }
    }
    return {};
}

pe_error read_image_resources(const std::vector<uint8_t>& bytes, file_reader& reader,
                              std::vector<resource_leaf>& leaves) {
    open_memory_reader(bytes, reader);
    pe_headers headers;
    if (pe_error error = read_pe_headers(reader, headers)) return error;
    return read_resources(reader, headers, leaves);
}

bool leaf_bytes(const resource_leaf& leaf, file_reader& reader, std::vector<uint8_t>& bytes) {
    if (leaf.origin == resource_origin::in_memory) {
        bytes = leaf.bytes;
        return true;
    }
    if (leaf.origin != resource_origin::template_file) return false;
    bytes.resize(leaf.size);
    return read_at(reader, leaf.file_offset, bytes.data(), bytes.size());
}

namespace {

void replace_leaf(std::vector<resource_leaf>& leaves, uint16_t type, uint16_t name, resource_origin origin,
                  uint32_t size, std::vector<uint8_t> bytes = {}) {
    remove_leaf(leaves, type, name);
    resource_leaf leaf;
    leaf.type.id = type;
    leaf.name.id = name;
    leaf.origin = origin;
    leaf.size = size;
    leaf.bytes = std::move(bytes);
    leaves.push_back(std::move(leaf));
}

}  // namespace

void remove_leaf(std::vector<resource_leaf>& leaves, uint16_t type, uint16_t name) {
    std::erase_if(leaves, [&](const resource_leaf& l) { return is_id(l.type, type) && is_id(l.name, name); });
}

void set_leaf_bytes(std::vector<resource_leaf>& leaves, uint16_t type, uint16_t name, std::vector<uint8_t> bytes) {
    replace_leaf(leaves, type, name, resource_origin::in_memory, 0, std::move(bytes));
}

void set_streamed_leaf(std::vector<resource_leaf>& leaves, uint16_t type, uint16_t name) {
    replace_leaf(leaves, type, name, resource_origin::streamed, 0);
}

void set_reserved_leaf(std::vector<resource_leaf>& leaves, uint16_t type, uint16_t name, uint32_t size) {
    replace_leaf(leaves, type, name, resource_origin::reserved, size);
}

pe_error lay_out_resources(const std::vector<resource_leaf>& leaves, uint32_t section_rva, file_reader& reader,
                           resource_section& section) {
    struct name_node {
        resource_key key;
        std::vector<size_t> leaves;  // indexes into `leaves`, by language
    };
    struct type_node {
        resource_key key;
        std::vector<name_node> names;
    };
    std::vector<type_node> types;
    for (size_t i = 0; i < leaves.size(); ++i) {
        auto t = std::find_if(types.begin(), types.end(), [&](const type_node& n) { return n.key == leaves[i].type; });
        if (t == types.end()) t = types.insert(types.end(), type_node{leaves[i].type, {}});
        auto n = std::find_if(t->names.begin(), t->names.end(), [&](const name_node& m) { return m.key == leaves[i].name; });
        if (n == t->names.end()) n = t->names.insert(t->names.end(), name_node{leaves[i].name, {}});
        n->leaves.push_back(i);
    }
    auto by_key = [](const auto& a, const auto& b) { return key_before(a.key, b.key); };
    std::stable_sort(types.begin(), types.end(), by_key);
    for (type_node& t : types) {
        std::stable_sort(t.names.begin(), t.names.end(), by_key);
        for (name_node& n : t.names)
            std::stable_sort(n.leaves.begin(), n.leaves.end(),
                             [&](size_t a, size_t b) { return leaves[a].language < leaves[b].language; });
    }

    // Offsets of everything, in the order it is laid out.
    auto table_size = [](size_t entries) { return table_header_size + table_entry_size * static_cast<uint32_t>(entries); };
    uint32_t offset = table_size(types.size());
    std::vector<uint32_t> name_tables, language_tables;
    for (const type_node& t : types) {
        name_tables.push_back(offset);
        offset += table_size(t.names.size());
    }
    for (const type_node& t : types)
        for (const name_node& n : t.names) {
            language_tables.push_back(offset);
            offset += table_size(n.leaves.size());
        }
    std::vector<uint8_t> strings;
    const uint32_t strings_start = offset;
    auto string_offset = [&](const resource_key& key) {
        const uint32_t at = strings_start + static_cast<uint32_t>(strings.size());
        append_u16(strings, static_cast<uint16_t>(key.name.size()));
        for (char16_t c : key.name) append_u16(strings, c);
        return at;
    };
    auto key_field = [&](const resource_key& key) { return key.named ? high_bit | string_offset(key) : key.id; };

    std::vector<uint8_t>& b = section.head;
    b.clear();
    auto append_table_header = [&](const auto& nodes) {
        size_t named = 0;
        for (const auto& node : nodes) named += node.key.named ? 1 : 0;
        b.resize(b.size() + 12, 0);  // characteristics, time stamp, version: zero
        append_u16(b, static_cast<uint16_t>(named));
        append_u16(b, static_cast<uint16_t>(nodes.size() - named));
    };
    append_table_header(types);
    for (size_t t = 0; t < types.size(); ++t) {
        append_u32(b, key_field(types[t].key));
        append_u32(b, high_bit | name_tables[t]);
    }
    size_t language_table = 0;
    for (const type_node& t : types) {
        append_table_header(t.names);
        for (const name_node& n : t.names) {
            append_u32(b, key_field(n.key));
            append_u32(b, high_bit | language_tables[language_table++]);
        }
    }
    // Data entries follow the strings, which are only known once the keys
    // above have been written; their offsets are fixed up below.
    std::vector<size_t> leaf_field_positions;
    std::vector<size_t> order;  // leaves in tree order
    for (const type_node& t : types)
        for (const name_node& n : t.names) {
            b.resize(b.size() + 12, 0);
            append_u16(b, 0);
            append_u16(b, static_cast<uint16_t>(n.leaves.size()));
            for (size_t i : n.leaves) {
                append_u32(b, leaves[i].language);
                leaf_field_positions.push_back(b.size());
                append_u32(b, 0);
                order.push_back(i);
            }
        }
    b.insert(b.end(), strings.begin(), strings.end());
    pad_to(b, 8);
    const size_t entries_start = b.size();
    for (size_t k = 0; k < order.size(); ++k)
        store_u32(&b[leaf_field_positions[k]], static_cast<uint32_t>(entries_start + data_entry_size * k));
    b.resize(b.size() + data_entry_size * order.size(), 0);

    // Data: every leaf but the streamed one in tree order, then that one.
    std::vector<uint8_t> bytes;
    size_t streamed_entry = order.size();
    section.reserved_offset = section.reserved_size = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        const resource_leaf& leaf = leaves[order[k]];
        const size_t entry = entries_start + data_entry_size * k;
        if (leaf.origin == resource_origin::streamed) {
            streamed_entry = entry;
            continue;
        }
        if (leaf.origin == resource_origin::reserved) {
            bytes.assign(leaf.size, 0);
        } else if (!leaf_bytes(leaf, reader, bytes)) {
            return {pe_error_kind::unreadable, "the data of a resource cannot be read"};
        }
        pad_to(b, 8);
        if (leaf.origin == resource_origin::reserved) {
            section.reserved_offset = static_cast<uint32_t>(b.size());
            section.reserved_size = leaf.size;
        }
        store_u32(&b[entry], section_rva + static_cast<uint32_t>(b.size()));
        store_u32(&b[entry + 4], static_cast<uint32_t>(bytes.size()));
        store_u32(&b[entry + 8], leaf.codepage);
        b.insert(b.end(), bytes.begin(), bytes.end());
        if (b.size() >= high_bit) return {pe_error_kind::too_large, "the resources are too large"};
    }
    pad_to(b, 8);
    section.streamed_offset = static_cast<uint32_t>(b.size());
    section.streamed_size_field = 0;
    if (streamed_entry != order.size()) {
        store_u32(&b[streamed_entry], section_rva + section.streamed_offset);
        section.streamed_size_field = static_cast<uint32_t>(streamed_entry + 4);
    }
    return {};
}

}  // namespace tovras

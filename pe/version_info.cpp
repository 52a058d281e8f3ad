// The reader walks the block tree with every offset checked against the
// block that holds it, since the resource comes from a library that the
// user was given; it keeps what the packer rewrites and skips the rest.
#include "pe/version_info.h"

#include <algorithm>  // std::min
#include <string>     // std::string, std::to_string

#include "pe/byte_io.h"

namespace tovras {

namespace {

// Converts between the bytes of a version resource and a version_info that can be edited in
// between. Parsing goes down from the root block through StringFileInfo to the string tables,
// reading each block against the end of its parent and stopping at the first error. Encoding
// appends to one growing buffer: begin_block leaves a length of zero and end_block fills it in, so
// inner blocks must be ended before outer ones. Both directions align offsets from the start of
// the buffer, which must therefore hold nothing but the resource.
constexpr uint32_t fixed_signature = 0xFEEF04BD;
constexpr uint32_t fixed_struct_version = 0x00010000;
constexpr uint16_t fixed_size = 52;  // 13 DWORDs
constexpr uint16_t block_header_size = 6;
constexpr uint16_t type_binary = 0;
constexpr uint16_t type_text = 1;

const std::u16string root_key = u"VS_VERSION_INFO";
const std::u16string string_file_info_key = u"StringFileInfo";
const std::u16string var_file_info_key = u"VarFileInfo";
const std::u16string translation_key = u"Translation";

// Rounds up to a multiple of 4: 38 becomes 40, and 40 stays 40.
size_t align4(size_t offset) { return (offset + 3) & ~size_t{3}; }

pe_error damaged(size_t at, const std::string& what) {
    return {pe_error_kind::damaged, "damaged version information (at byte " + std::to_string(at) + ": " + what + ")"};
}

// One block as read: where its value and its children lie.
struct block {
    size_t start = 0;
    size_t end = 0;  // start + wLength
    uint16_t value_length = 0;
    uint16_t type = 0;
    std::u16string key;
    // Never past `end`, so `end - value` cannot wrap around.
    size_t value = 0;  // after the key and its padding
};

// Reads the block at `at`, which must end by `limit`. Fails with kind damaged.
pe_error read_block(const std::vector<uint8_t>& b, size_t at, size_t limit, block& out) {
    // `at` must not exceed `limit`, or the unsigned difference wraps; for_each_child checks this
    // before it calls.
    if (limit - at < block_header_size) return damaged(at, "a block header is cut short");
    const uint16_t length = load_u16(&b[at]);
    // The smallest block is 8 bytes: the header and the NUL of an empty key. This also means that
    // a walk over siblings always moves forward.
    if (length < block_header_size + 2) return damaged(at, "a block of " + std::to_string(length) + " bytes");
    if (length > limit - at) return damaged(at, "a block runs past the end of the one that holds it");
    out = block{};
    out.start = at;
    out.end = at + length;
    out.value_length = load_u16(&b[at + 2]);
    out.type = load_u16(&b[at + 4]);
    size_t p = at + block_header_size;
    for (;; p += 2) {
        // Checked before each load, so a key that is never closed stops at the block's end, even
        // when an odd byte is left over.
        if (out.end - p < 2) return damaged(at, "a key without its closing NUL");
        const uint16_t c = load_u16(&b[p]);
        if (c == 0) break;
        out.key.push_back(static_cast<char16_t>(c));
    }
    // A block without a value may end right after its key, with the padding not counted in its
    // length; the cap keeps `value` inside the block then. For VS_VERSION_INFO at 0 the key ends
    // at 6 + 32 = 38, so the value starts at 40.
    out.value = std::min(align4(p + 2), out.end);
    return {};
}

// Answers where the children of `k` begin: after its value, aligned.
size_t children_start(const block& k, size_t value_bytes) {
    // With the 52-byte fixed part at 40 the children start at 92. Both caps keep the result within
    // the block when the value reaches its end.
    return std::min(align4(k.value + std::min(value_bytes, k.end - k.value)), k.end);
}

// Calls `each` with every child block of `parent` from `at` on. Fails as
// read_block does, or as `each` does.
template <typename each_child>
pe_error for_each_child(const std::vector<uint8_t>& b, const block& parent, size_t at, each_child each) {
    while (true) {
        at = align4(at);
        // Fewer than 6 bytes cannot hold a header and are passed over; a longer rest is read as a
        // block, and fails if it is zeros.
        if (at >= parent.end || parent.end - at < block_header_size) return {};  // padding at most
        block child;
        if (pe_error error = read_block(b, at, parent.end, child)) return error;
        if (pe_error error = each(child)) return error;
        // A child's length leaves out the padding behind it, so the next round aligns first: a
        // child ending at 18 is followed by one at 20.
        at = child.end;
    }
}

int hex_digit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// The key's digits are gathered into 32 bits, language in the upper half: "040704E4" gives
// language 0x0407 and code page 0x04E4.
pe_error read_table(const std::vector<uint8_t>& b, const block& t, version_string_table& table) {
    uint32_t code = 0;
    bool hex = t.key.size() == 8;
    for (char16_t c : t.key) {
        const int d = hex_digit(c);
        // One bad digit settles the answer; it counts as 0 in `code`, which is not used then.
        hex = hex && d >= 0;
        code = code << 4 | static_cast<uint32_t>(d < 0 ? 0 : d);
    }
    if (!hex) return damaged(t.start, "a string table whose key is not eight hexadecimal digits");
    table.language = static_cast<uint16_t>(code >> 16);
    table.codepage = static_cast<uint16_t>(code);
    return for_each_child(b, t, t.value, [&](const block& s) -> pe_error {
        // The value is the text up to its NUL or the block's end: producers
        // disagree on whether wValueLength counts units or bytes.
        std::u16string value;
        for (size_t p = s.value; s.end - p >= 2; p += 2) {
            const uint16_t c = load_u16(&b[p]);
            if (c == 0) break;
            value.push_back(static_cast<char16_t>(c));
        }
        table.strings.emplace_back(s.key, value);
        return {};
    });
}

uint64_t join(uint32_t ms, uint32_t ls) { return static_cast<uint64_t>(ms) << 32 | ls; }

// Starts a block at the next 4-byte boundary; answers where it starts.
size_t begin_block(std::vector<uint8_t>& b, const std::u16string& key, uint16_t value_length, uint16_t type) {
    // This padding falls after the previous sibling was ended, so it counts towards the parent's
    // length but not the sibling's.
    b.resize(align4(b.size()), 0);
    const size_t start = b.size();
    append_u16(b, 0);  // wLength, set by end_block
    append_u16(b, value_length);
    append_u16(b, type);
    for (char16_t c : key) append_u16(b, c);
    append_u16(b, 0);
    b.resize(align4(b.size()), 0);
    return start;
}

// Sets the length of the block at `start`; answers false past 65535 bytes.
bool end_block(std::vector<uint8_t>& b, size_t start) {
    // The length field has 16 bits. The size runs to the end of the buffer, so it takes in every
    // child written since `start`.
    if (b.size() - start > 0xFFFF) return false;
    store_u16(&b[start], static_cast<uint16_t>(b.size() - start));
    return true;
}

// Writes all eight digits from the highest down, leading zeros included, as read_table requires; a
// key read in lower case comes out in upper case.
std::u16string table_key(const version_string_table& t) {
    static const char16_t digits[] = u"0123456789ABCDEF";
    const uint32_t code = static_cast<uint32_t>(t.language) << 16 | t.codepage;
    std::u16string key;
    for (int shift = 28; shift >= 0; shift -= 4) key.push_back(digits[(code >> shift) & 0xF]);
    return key;
}

}  // namespace

pe_error parse_version_info(const std::vector<uint8_t>& bytes, version_info& info) {
    // Without a fixed part the defaults of version_info stay in place. After a failure `info` may
    // be partly filled.
    info = version_info{};
    block root;
    if (pe_error error = read_block(bytes, 0, bytes.size(), root)) return error;
    if (root.key != root_key) return damaged(0, "the first block is not VS_VERSION_INFO");
    size_t fixed_bytes = 0;
    if (root.value_length != 0) {
        // Both the stated length and the room left are checked, since the loads below reach up to
        // byte 52 of the value.
        if (root.value_length != fixed_size || root.end - root.value < fixed_size)
            return damaged(root.value, "a fixed part of " + std::to_string(root.value_length) + " bytes, not 52");
        const uint8_t* f = &bytes[root.value];
        if (load_u32(f) != fixed_signature) return damaged(root.value, "the fixed part lacks its signature");
        info.file_version = join(load_u32(f + 8), load_u32(f + 12));
        info.product_version = join(load_u32(f + 16), load_u32(f + 20));
        info.flags_mask = load_u32(f + 24);
        info.flags = load_u32(f + 28);
        info.os = load_u32(f + 32);
        info.file_type = load_u32(f + 36);
        info.file_subtype = load_u32(f + 40);
        info.file_date = join(load_u32(f + 44), load_u32(f + 48));
        fixed_bytes = fixed_size;
    }
    return for_each_child(bytes, root, children_start(root, fixed_bytes), [&](const block& child) -> pe_error {
        if (child.key != string_file_info_key) return {};  // VarFileInfo is derived anew
        return for_each_child(bytes, child, child.value, [&](const block& t) -> pe_error {
            version_string_table table;
            if (pe_error error = read_table(bytes, t, table)) return error;
            info.tables.push_back(std::move(table));
            return {};
        });
    });
}

void set_version_string(version_info& info, const std::u16string& key, const std::u16string& value) {
    if (info.tables.empty()) info.tables.emplace_back();
    for (version_string_table& t : info.tables) {
        bool found = false;
        // Goes on after a match, so a key that occurs twice in a table gets the new value in both
        // places. Keys are compared exactly, case included.
        for (auto& [k, v] : t.strings)
            if (k == key) {
                v = value;
                found = true;
            }
        if (!found) t.strings.emplace_back(key, value);
    }
}

// The pointer leads into `info` itself and may dangle once its tables or strings change.
const std::u16string* find_version_string(const version_info& info, const std::u16string& key) {
    for (const version_string_table& t : info.tables)
        for (const auto& [k, v] : t.strings)
            if (k == key) return &v;
    return nullptr;
}

// After a failure `b` holds an unfinished encoding, with the lengths of open blocks still zero.
pe_error encode_version_info(const version_info& info, std::vector<uint8_t>& b) {
    const pe_error too_large{pe_error_kind::too_large, "the version information is larger than 65535 bytes"};
    b.clear();
    const size_t root = begin_block(b, root_key, fixed_size, type_binary);
    // The order must match the offsets that parse_version_info reads; these 13 fields make up the
    // 52 bytes announced as the value length.
    for (uint32_t field : {fixed_signature, fixed_struct_version, static_cast<uint32_t>(info.file_version >> 32),
                           static_cast<uint32_t>(info.file_version), static_cast<uint32_t>(info.product_version >> 32),
                           static_cast<uint32_t>(info.product_version), info.flags_mask, info.flags, info.os,
                           info.file_type, info.file_subtype, static_cast<uint32_t>(info.file_date >> 32),
                           static_cast<uint32_t>(info.file_date)})
        append_u32(b, field);
    if (!info.tables.empty()) {
        const size_t file_info = begin_block(b, string_file_info_key, 0, type_text);
        for (const version_string_table& t : info.tables) {
            const size_t table = begin_block(b, table_key(t), 0, type_text);
            for (const auto& [key, value] : t.strings) {
                // Keeps `size() + 1` within 16 bits: 65535 units would wrap to a length of 0.
                // Shorter texts can still fail in end_block, as each unit takes two bytes.
                if (value.size() >= 0xFFFF) return too_large;
                // The value length of a text counts UTF-16 units with the NUL, so "xy" gives 3;
                // for the binary blocks it counts bytes.
                const size_t string = begin_block(b, key, static_cast<uint16_t>(value.size() + 1), type_text);
                for (char16_t c : value) append_u16(b, c);
                append_u16(b, 0);
                if (!end_block(b, string)) return too_large;
            }
            if (!end_block(b, table)) return too_large;
        }
        if (!end_block(b, file_info)) return too_large;
        const size_t var_info = begin_block(b, var_file_info_key, 0, type_text);
        // Four bytes per table, so two tables give 8. The cast loses nothing: a table takes at
        // least 24 bytes, so the check on StringFileInfo has already failed long before 4 times
        // the count passes 65535.
        const size_t translation =
            begin_block(b, translation_key, static_cast<uint16_t>(4 * info.tables.size()), type_binary);
        for (const version_string_table& t : info.tables) {
            append_u16(b, t.language);
            append_u16(b, t.codepage);
        }
        // The inner block is ended first; both end at the same byte, and the outer length includes
        // the inner block.
        if (!end_block(b, translation) || !end_block(b, var_info)) return too_large;
    }
    if (!end_block(b, root)) return too_large;
    return {};
}

}  // namespace tovras

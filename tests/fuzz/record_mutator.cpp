// The payload fuzzer's mutator: bytes mutated in place nearly always die in
// the decoder, so most inputs are decoded here, their record stream changed
// as a writer's fault or an attacker would change it (names that leave the
// directory or that Windows takes otherwise, names met twice, sizes that lie,
// the end marker lost or followed by more, the stream cut short) and framed
// again, compressed or in raw blocks of varied sizes, behind the stream's
// own seal, a damaged one, the input's earlier one or none. The input's
// layout is payload_fuzz.cpp's; an input that does not decode, and a few
// others, are mutated as bytes.
#include <zstd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <random>
#include <string>
#include <vector>

#include "payload/archive_format.h"
#include "tests/support/archive_builder.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);
// The program wraps ZSTD_createDCtx for the launcher's reader; the
// mutator's decoder is one of its own.
extern "C" ZSTD_DCtx* __real_ZSTD_createDCtx();

namespace {

using random_bits = std::minstd_rand;

struct record {
    std::u16string name;
    uint64_t size = 0;  // the size field, which a mutation may make lie
    std::string content;
};

// A record stream as far as it can be read: the records, whether the end
// marker closes them, and what follows (a stream cut inside a record keeps
// that record's bytes there too).
struct record_stream {
    std::vector<record> records;
    bool end_marker = false;
    std::string rest;
};

// Decoded streams above this are mutated as bytes: they cost more than
// they find.
constexpr size_t decoded_max = 1 << 20;

record_stream read_records(const std::string& stream) {
    record_stream out;
    size_t at = 0;
    while (at < stream.size()) {
        const size_t start = at;
        std::u16string name;
        bool named = false;
        for (; at + 2 <= stream.size(); at += 2) {
            const char16_t unit = static_cast<char16_t>(static_cast<uint8_t>(stream[at]) |
                                                        static_cast<uint8_t>(stream[at + 1]) << 8);
            if (unit == 0) {
                at += 2;
                named = true;
                break;
            }
            name += unit;
        }
        if (named && name.empty()) {
            out.end_marker = true;
            out.rest = stream.substr(at);
            return out;
        }
        if (!named || at + archive_size_field_size > stream.size()) {
            out.rest = stream.substr(start);
            return out;
        }
        record r{name, 0, {}};
        for (unsigned i = 0; i < archive_size_field_size; ++i)
            r.size |= static_cast<uint64_t>(static_cast<uint8_t>(stream[at + i])) << (8 * i);
        at += archive_size_field_size;
        if (r.size > stream.size() - at) {
            out.rest = stream.substr(start);
            return out;
        }
        r.content = stream.substr(at, r.size);
        at += r.size;
        out.records.push_back(std::move(r));
    }
    return out;
}

std::string write_records(const record_stream& s) {
    std::string out;
    for (const record& r : s.records) {
        for (char16_t unit : r.name) {
            out += static_cast<char>(unit & 0xFF);
            out += static_cast<char>(unit >> 8);
        }
        out.append(2, '\0');
        for (unsigned i = 0; i < archive_size_field_size; ++i) out += static_cast<char>(r.size >> (8 * i));
        out += r.content;
    }
    if (s.end_marker) out.append(archive_end_marker_size, '\0');
    return out + s.rest;
}

// Names the launcher must refuse or take with care, and pieces of them.
const std::u16string name_pieces[] = {
    u"..", u".", u"", u"a", u"A", u"main.dll", u"lib", u"LIB", u"COM1", u"nul", u"con.txt", u"LPT9", u"a.",
    u"a ", u" a", u"C:", u"C:x", u"a:b", u"a::$DATA", u"/", u"\\", u"a/b", u"\\\\?\\", u"\\\\server\\share",
    u"\u00e4", u"\u6f22\u5b57", u"\U0001F600", u"\xD800", u"\xDC00", u"\xFFFF", u"*", u"?", u"\"", u"<", u"|",
    u"\x01", u"\x1F",
};

std::u16string some_piece(random_bits& bits) { return name_pieces[bits() % std::size(name_pieces)]; }

// A path of a few pieces, '\' or '/' between them.
std::u16string some_path(random_bits& bits) {
    std::u16string path = some_piece(bits);
    for (unsigned n = bits() % 4; n > 0; --n) path += (bits() % 4 ? u"\\" : u"/") + some_piece(bits);
    return path;
}

std::u16string case_swapped(std::u16string name) {
    for (char16_t& unit : name) {
        if (unit >= u'a' && unit <= u'z') unit -= 32;
        else if (unit >= u'A' && unit <= u'Z') unit += 32;
    }
    return name;
}

// Cuts `name` before its separator past the 48th: the launcher checks each
// level of a path against every directory it made, so a deeper one costs a
// run time that grows with the square of its depth and explores nothing
// more (the unit tests take the chain to the longest path).
void limit_depth(std::u16string& name) {
    unsigned separators = 0;
    for (size_t at = 0; at < name.size(); ++at)
        if ((name[at] == u'\\' || name[at] == u'/') && ++separators > 48) {
            name.resize(at);
            return;
        }
}

// Mutates `bytes` as libFuzzer mutates an input, within `max_size`.
void mutate_bytes(std::string& bytes, size_t max_size) {
    const size_t size = bytes.size();
    bytes.resize(std::max<size_t>(max_size, 1));
    bytes.resize(LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(bytes.data()), size, bytes.size()));
}

uint64_t lying_size(const record& r, random_bits& bits) {
    switch (bits() % 6) {
        case 0: return r.size + 1 + bits() % 3;
        case 1: return r.size > 0 ? r.size - 1 - bits() % std::min<uint64_t>(r.size, 3) : 1;
        case 2: return 0;
        case 3: return uint64_t(1) << (32 + bits() % 32);
        case 4: return ~uint64_t(0) - bits() % 2;
        default: return r.size + archive_block_size_max;
    }
}

void mutate_records(record_stream& s, random_bits& bits) {
    std::vector<record>& records = s.records;
    auto any = [&]() -> record& { return records[bits() % records.size()]; };
    switch (records.empty() ? 0 : bits() % 13) {
        case 0: {  // a new record
            record r{some_path(bits), 0, std::string(bits() % 64, static_cast<char>('a' + bits() % 26))};
            r.size = r.content.size();
            records.insert(records.begin() + (records.empty() ? 0 : bits() % (records.size() + 1)), std::move(r));
            break;
        }
        case 1: any().name = some_path(bits); break;
        case 2: {  // a piece put into a name
            record& r = any();
            r.name.insert(bits() % (r.name.size() + 1), (bits() % 2 ? u"\\" : u"") + some_piece(bits));
            break;
        }
        case 3: {  // the name's units as bytes
            record& r = any();
            std::string bytes(reinterpret_cast<const char*>(r.name.data()), r.name.size() * 2);
            mutate_bytes(bytes, bytes.size() + 16);
            r.name.assign(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
            break;
        }
        case 4: {  // an earlier name or its folder again, in the same or the other letter case
            const record& from = any();
            std::u16string name = from.name.substr(0, bits() % 2 ? from.name.size() : from.name.find_last_of(u"\\/"));
            any().name = bits() % 2 ? case_swapped(name) : name;
            break;
        }
        case 5: {  // a name at, above or below the longest
            const size_t length = archive_name_max_units - 1 + bits() % 3;
            any().name = std::u16string(length - length / 3, u'n') + u"\\" + std::u16string(length / 3 - 1, u'd');
            break;
        }
        case 6: {  // a deep path
            std::u16string path = u"d";
            for (unsigned n = 1 + bits() % 40; n > 0; --n) path += u"\\d";
            any().name = path;
            break;
        }
        case 7: {  // a size that lies
            record& r = any();
            r.size = lying_size(r, bits);
            break;
        }
        case 8: {  // other content; now and then long enough for several writes
            record& r = any();
            if (bits() % 4 == 0) r.content.resize(32768 * (1 + bits() % 4) + bits() % 3, 'z');
            else mutate_bytes(r.content, r.content.size() + 64);
            r.size = r.content.size();
            break;
        }
        case 9: records.erase(records.begin() + bits() % records.size()); break;
        case 10: records.insert(records.begin() + bits() % records.size(), any()); break;
        case 11: std::swap(any(), any()); break;
        default: {  // the end marker lost, or more behind it
            if (bits() % 2) s.end_marker = !s.end_marker;
            else if (s.rest.empty()) s.rest = std::string(1 + bits() % 12, static_cast<char>(bits()));
            else s.rest.clear();
            break;
        }
    }
}

// Answers the frame of `stream`: compressed now and then, mostly in raw
// blocks, whose sizes move where the entries' bytes fall against them.
std::string compressed(const std::string& stream, int level) {
    static ZSTD_CCtx* encoder = ZSTD_createCCtx();  // kept: a new one would allocate its window each time
    return encoder ? tovras_test::compress_frame(encoder, stream, level) : tovras_test::compress_frame(stream, level);
}

// Raw blocks that would not fit in `max_size` are compressed instead.
std::string frame_of(const std::string& stream, size_t max_size, random_bits& bits) {
    const size_t block_sizes[] = {1, 2, 3, 7, 64, 511, 4096, 32768, archive_block_size_max};
    const size_t block = bits() % 2 ? block_sizes[bits() % std::size(block_sizes)] : 1 + bits() % 2048;
    if (bits() % 4 == 0 || stream.size() + (stream.size() / block + 1) * 3 + 64 > max_size)
        return compressed(stream, 1 + bits() % 3);
    return tovras_test::raw_block_frame(stream, block);
}

// Answers the seal put before the new stream: its own mostly, else one
// byte of it wrong, the input's earlier one, or none.
std::string seal_of(const std::string& stream, const std::string& earlier, random_bits& bits) {
    switch (bits() % 8) {
        case 0: return "";
        case 1: return earlier;
        case 2: {
            std::string seal = tovras_test::stream_seal(stream);
            seal[bits() % seal.size()] ^= static_cast<char>(1 << bits() % 8);
            return seal;
        }
        default: return tovras_test::stream_seal(stream);
    }
}

// Decodes the resource's frame into `stream`; false when it is not one
// frame of at most decoded_max bytes.
bool decode_frame(const std::string& resource, std::string& stream) {
    static ZSTD_DCtx* decoder = __real_ZSTD_createDCtx();
    static std::vector<char> decoded(decoded_max);
    if (!decoder || resource.compare(0, archive_signature_size, archive_signature) != 0) return false;
    const char* frame = resource.data() + archive_signature_size;
    const size_t available = resource.size() - archive_signature_size;
    const size_t frame_size = ZSTD_findFrameCompressedSize(frame, available);
    if (ZSTD_isError(frame_size)) return false;
    const size_t n = ZSTD_decompressDCtx(decoder, decoded.data(), decoded.size(), frame, frame_size);
    if (ZSTD_isError(n)) return false;
    stream.assign(decoded.data(), n);
    return true;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
    random_bits bits(seed);
    // One input in five as bytes: the frame's own faults stay explored.
    if (size == 0 || bits() % 5 == 0) return LLVMFuzzerMutate(data, size, max_size);
    std::string seal;
    size_t at = 0;
    if (data[0] != static_cast<uint8_t>(archive_signature[0])) {
        const size_t seal_length = std::min<size_t>(data[0], size - 1);
        seal.assign(reinterpret_cast<const char*>(data + 1), seal_length);
        at = 1 + seal_length;
    }
    std::string stream;
    if (!decode_frame(std::string(reinterpret_cast<const char*>(data + at), size - at), stream))
        return LLVMFuzzerMutate(data, size, max_size);
    record_stream records = read_records(stream);
    for (unsigned n = 1 + bits() % 3; n > 0; --n) mutate_records(records, bits);
    for (record& r : records.records) limit_depth(r.name);
    std::string changed = write_records(records);
    if (bits() % 8 == 0) changed.resize(bits() % (changed.size() + 1));  // cut short
    try {
        const std::string new_seal = seal_of(changed, seal, bits);
        const std::string resource = tovras_test::archive_resource(frame_of(changed, max_size, bits), bits() % 16 != 0);
        const std::string out =
            new_seal.empty() ? resource : std::string(1, static_cast<char>(new_seal.size())) + new_seal + resource;
        if (out.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
        std::copy(out.begin(), out.end(), data);
        return out.size();
    } catch (const std::exception&) {
        return LLVMFuzzerMutate(data, size, max_size);
    }
}

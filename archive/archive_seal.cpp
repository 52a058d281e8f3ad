// xxHash from its header alone (Debian's libxxhash-dev), inlined, so that
// the Windows build needs no library of it.
#include "archive/archive_seal.h"

#include <cstdio>  // std::snprintf

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "payload/archive_format.h"

namespace tovras {

namespace {

// Hashes a decoded archive stream, lays the result out as a fixed-size seal, and reads and
// compares such seals. Bytes pass through stream_digest, whose result seal_bytes stores
// little-endian; read_seal undoes that layout and check_against_seal sets the stored digest
// against one taken from a fresh decode. Faults in the seal's own layout carry an offset in the
// seal, while a digest mismatch carries none, since a hash cannot tell where the bytes differ.
archive_error seal_fault(uint32_t offset, const std::string& what) {
    return {archive_error_kind::damaged, "fault at offset " + std::to_string(offset) + " of the seal: " + what};
}

archive_error mismatch(const std::string& part, const std::string& found, const std::string& expected) {
    return {archive_error_kind::damaged, "fault: the archive decodes to other bytes than were packed (" + part + " " +
                                             found + ", expected " + expected + ")"};
}

}  // namespace

// Kept out of the header so that its includers need no xxHash. The XXH3 state is over-aligned,
// which plain new honours since C++17.
struct stream_digest::states {
    XXH64_state_t xxh64;
    XXH3_state_t xxh3;
    uint64_t length = 0;
};

stream_digest::stream_digest() : states_(new states) {
    XXH64_reset(&states_->xxh64, 0);
    XXH3_128bits_reset(&states_->xxh3);
}

// Defaulted here, not in the header, because unique_ptr can delete states only where the type is
// complete.
stream_digest::~stream_digest() = default;

void stream_digest::add(const uint8_t* bytes, size_t count) {
    XXH64_update(&states_->xxh64, bytes, count);
    XXH3_128bits_update(&states_->xxh3, bytes, count);
    states_->length += count;
}

// Finishing a hash leaves its state untouched, so more bytes may be added afterwards and a later
// call covers them too.
archive_digest stream_digest::result() const {
    archive_digest digest;
    digest.length = states_->length;
    digest.xxh64 = XXH64_digest(&states_->xxh64);
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(&states_->xxh3));
    // Also guards read_seal, which copies seal_key_size bytes into the same 16-byte key.
    static_assert(sizeof canonical.digest == seal_key_size);
    std::copy(std::begin(canonical.digest), std::end(canonical.digest), digest.key.begin());
    return digest;
}

// Starts from zeros, so any byte that no field covers stays zero. The mode is written unchecked;
// read_seal does the refusing.
std::vector<uint8_t> seal_bytes(const archive_digest& digest, uint16_t mode) {
    std::vector<uint8_t> seal(seal_size, 0);
    std::copy(seal_tag, seal_tag + seal_tag_size, seal.begin());
    archive_store_le(&seal[seal_version_offset], seal_version, 2);
    archive_store_le(&seal[seal_mode_offset], mode, 2);
    archive_store_le(&seal[seal_length_offset], digest.length, 8);
    archive_store_le(&seal[seal_hash_offset], digest.xxh64, 8);
    std::copy(digest.key.begin(), digest.key.end(), seal.begin() + seal_key_offset);
    return seal;
}

// The size is checked first, as every later read relies on it. On failure `seal` may be partly
// filled: an unknown mode is already stored when it is refused.
archive_error read_seal(const uint8_t* bytes, size_t size, archive_seal& seal) {
    if (size != seal_size)
        return seal_fault(std::min<size_t>(size, seal_size),
                          "it is " + std::to_string(size) + " bytes, not " + std::to_string(seal_size));
    for (uint32_t i = 0; i < seal_tag_size; ++i)
        if (bytes[i] != static_cast<uint8_t>(seal_tag[i]))
            return seal_fault(i, "it does not start with the tag " + std::string(seal_tag));
    const uint64_t version = archive_load_le(bytes + seal_version_offset, 2);
    if (version != seal_version)
        return seal_fault(seal_version_offset, "its format version is " + std::to_string(version) + ", not " +
                                                   std::to_string(seal_version));
    seal.mode = static_cast<uint16_t>(archive_load_le(bytes + seal_mode_offset, 2));
    if (seal.mode != seal_mode_per_run && seal.mode != seal_mode_cache)
        return seal_fault(seal_mode_offset, "its mode " + std::to_string(seal.mode) + " is not known");
    seal.digest.length = archive_load_le(bytes + seal_length_offset, 8);
    seal.digest.xxh64 = archive_load_le(bytes + seal_hash_offset, 8);
    std::copy(bytes + seal_key_offset, bytes + seal_key_offset + seal_key_size, seal.digest.key.begin());
    return {};
}

// The first difference decides the message, so a stream of another length is reported by length
// even though its hashes differ too.
archive_error check_against_seal(const archive_digest& decoded, const archive_seal& seal) {
    const archive_digest& packed = seal.digest;
    if (decoded.length != packed.length)
        return mismatch("length", std::to_string(decoded.length), std::to_string(packed.length));
    if (decoded.xxh64 != packed.xxh64) return mismatch("XXH64", xxh64_text(decoded.xxh64), xxh64_text(packed.xxh64));
    if (decoded.key != packed.key) return mismatch("content key", key_text(decoded.key), key_text(packed.key));
    return {};
}

std::string xxh64_text(uint64_t hash) {
    // Sixteen digits and the terminating zero; leading zeros are kept, so 255 gives
    // 00000000000000ff.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string key_text(const std::array<uint8_t, 16>& key) {
    std::string text;
    for (uint8_t byte : key) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

}  // namespace tovras

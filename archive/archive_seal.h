// The seal of an archive (payload/archive_format.h): what its decoded
// stream is, laid out by the packer beside the archive resource, and read
// back by --list, --verify and --extract, which compare it with what the
// archive decodes to.
#pragma once

#include <array>    // std::array
#include <cstddef>  // size_t
#include <cstdint>  // uint8_t, uint16_t, uint64_t
#include <memory>   // std::unique_ptr
#include <string>   // std::string
#include <vector>   // std::vector

#include "archive/archive_error.h"

namespace tovras {

// What a decoded stream is: its length, its XXH64 and its content key (its
// XXH3-128 in xxHash's canonical byte order).
struct archive_digest {
    uint64_t length = 0;
    uint64_t xxh64 = 0;
    std::array<uint8_t, 16> key{};
};

// Hashes a decoded stream as it passes, in one pass.
class stream_digest {
public:
    stream_digest();
    ~stream_digest();
    stream_digest(const stream_digest&) = delete;
    stream_digest& operator=(const stream_digest&) = delete;

    void add(const uint8_t* bytes, size_t count);
    // Answers the digest of everything added so far.
    archive_digest result() const;

private:
    struct states;
    std::unique_ptr<states> states_;
};

struct archive_seal {
    uint16_t mode = 0;  // seal_mode_per_run or seal_mode_cache
    archive_digest digest;
};

// Answers the seal's bytes for `digest`, in `mode` (seal_mode_per_run or
// seal_mode_cache; any other for the tests of its refusal).
std::vector<uint8_t> seal_bytes(const archive_digest& digest, uint16_t mode = 0);

// Reads the `size` seal bytes at `bytes`. Fails with kind damaged and "fault
// at offset N of the seal: WHAT" when they are not the packer's layout (its
// size, tag, version or a mode it does not know: the per-run and the cache
// mode are known).
archive_error read_seal(const uint8_t* bytes, size_t size, archive_seal& seal);

// Compares what the archive decoded to with its seal. Fails with kind
// damaged and "fault: the archive decodes to other bytes than were packed (length
// L, expected L2)", or "(XXH64 H, expected H2)", or "(content key K,
// expected K2)".
archive_error check_against_seal(const archive_digest& decoded, const archive_seal& seal);

// The digest's parts as --list shows them: hexadecimal, as xxhsum writes them.
std::string xxh64_text(uint64_t hash);
std::string key_text(const std::array<uint8_t, 16>& key);

}  // namespace tovras

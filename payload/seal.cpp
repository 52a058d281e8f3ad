// The seal check, over zstd's own copy of xxHash, inlined: the host's
// shared libzstd exports none of its symbols.
#include "payload/seal.h"

#define XXH_INLINE_ALL
#include <zstd_xxhash.h>  // XXH64_reset, XXH64_update, XXH64_digest

#include "payload/archive_format.h"
#include "payload/image_record.h"
#include "payload/payload_state.h"
#include "state/failures.h"

static_assert(sizeof payload_state.seal.key == seal_key_size);
static_assert(seal_version_offset == seal_tag_size);

// Static, like every other buffer of the run: the state is a plain record.
static XXH64_state_t decoded_hash;

// The own image's seal when it has the seal's size, tag and version; none
// otherwise. *present tells whether there is a seal resource at all.
static const uint8_t* well_formed_seal(bool* present) {
    uint32_t size = 0;
    const uint8_t* seal = find_image_record(seal_resource_id, seal_tag, seal_tag_size, seal_version, present, &size);
    return size == seal_size ? seal : nullptr;
}

void read_seal() {
    bool present = false;
    const uint8_t* seal = well_formed_seal(&present);
    if (!present) return;
    payload_state.seal.found = seal_found::refused;
    if (!seal) return;
    uint16_t mode = static_cast<uint16_t>(archive_load_le(seal + seal_mode_offset, 2));
    if (mode != seal_mode_per_run && mode != seal_mode_cache) return;
    payload_state.seal.mode = mode;
    for (uint32_t i = 0; i < seal_key_size; ++i) payload_state.seal.key[i] = seal[seal_key_offset + i];
    payload_state.seal.length = archive_load_le(seal + seal_length_offset, 8);
    payload_state.seal.hash = archive_load_le(seal + seal_hash_offset, 8);
    payload_state.seal.found = seal_found::read;
}

bool image_in_cache_mode() {
    return payload_state.seal.found == seal_found::read && payload_state.seal.mode == seal_mode_cache;
}

void begin_seal_check() {
    if (payload_state.seal.found == seal_found::none) return;
    if (payload_state.seal.found == seal_found::refused) fail_decode();
    payload_state.seal.seen = 0;
    XXH64_reset(&decoded_hash, 0);
    payload_state.seal.checking = true;
}

void hash_decoded_bytes(const uint8_t* bytes, uint64_t count) {
    XXH64_update(&decoded_hash, bytes, count);
    payload_state.seal.seen += count;
}

void check_seal() {
    if (!payload_state.seal.checking) return;
    const seal_check_record& seal = payload_state.seal;
    if (seal.seen != seal.length || XXH64_digest(&decoded_hash) != seal.hash) fail_decode();
}

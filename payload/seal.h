// The seal check: a first instance whose image carries a seal hashes every
// byte that the stream reader hands on and, at the end marker, compares the
// length and the XXH64 with the seal's, so that a damaged archive that still
// decodes never reaches a child. An image without a seal runs unchecked.
#pragma once

#include <cstdint>  // uint8_t, uint64_t

// Whether the own image carries a well-formed seal of the cache mode.
bool image_in_cache_mode();

// Reads the own image's seal, if any, and starts the check. A seal that is
// not the packer's (its size, tag, version or mode) is the Decode failure.
void take_seal();

// Adds `count` bytes that the reader hands on, in stream order.
void hash_decoded_bytes(const uint8_t* bytes, uint64_t count);

// After the end marker: a length or hash other than the seal's is the
// Decode failure. Does nothing without a seal.
void check_seal();

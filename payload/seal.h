// The seal check: a first instance whose image carries a seal hashes every
// byte that the stream reader hands on and, at the end marker, compares the
// length and the XXH64 with the seal's, so that a damaged archive that still
// decodes never reaches a child. An image without a seal runs unchecked.
#pragma once

#include <cstdint>  // uint8_t, uint64_t

// Reads the own image's seal, if any, into payload_state.seal: none, one
// refused (not the packer's size, tag, version or mode), or its fields.
// Reports nothing: whoever checks acts on a refused one.
void read_seal();

// Whether the seal read is one of the cache mode.
bool image_in_cache_mode();

// Starts the check of what the reader hands on against the seal read: a
// refused seal is the Decode failure, none leaves the run unchecked.
void begin_seal_check();

// Adds `count` bytes that the reader hands on, in stream order.
void hash_decoded_bytes(const uint8_t* bytes, uint64_t count);

// After the end marker: a length or hash other than the seal's is the
// Decode failure. Does nothing without a seal.
void check_seal();

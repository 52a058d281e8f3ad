// The payload steps of a first instance's run, for the tests and the fuzzer:
// the reader opened over given bytes, the entry loop of a first instance up
// to the end marker, and the release after it, driven apart from the rest
// of a run.
#pragma once

#include <cstdint>

// The window, the decoder, and the input over `size` bytes at `input`;
// the reader's flag and refill count start clear, as at process start.
void open_payload(const uint8_t* input, uint64_t size);

// Every entry up to the end marker becomes a file below target_dir.
void unpack_entries();

// From the signature on: take_signature over payload_data and payload_size,
// open, unpack, close.
void unpack_resource();

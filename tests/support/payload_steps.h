// The payload steps of a first instance's run, driven apart from the rest of
// a run, for the unit tests and the fuzzer: the reader opened over given
// bytes, the entry loop up to the end marker, and the release after it.
#pragma once

#include <cstdint>  // uint8_t, uint64_t

namespace tovras_test {

// The window, the decoder, and the input over `size` bytes at `input`, as
// after the signature; the reader's flag starts clear, as at process start.
// A missing buffer or decoder is the Memory failure.
void open_payload(const uint8_t* input, uint64_t size);

// Every entry up to the end marker becomes a file below target_dir; every
// failure ends the run.
void unpack_entries();

// From the signature on: the signature tested and required over payload_data
// and payload_size, open, unpack, close.
void unpack_resource();

}  // namespace tovras_test

// The payload steps of a first instance's run, for the tests and the fuzzer:
// opening the reader, the entry loop of a first instance (names, paths,
// extraction) up to the end marker, and the release after it. They follow
// the run sequence's steps 8 to 13 so that the reader and the extraction can
// be driven before, and apart from, the rest of a run.
#pragma once

#include <cstdint>

// The window, the decoder, and the input over `size` bytes at `input`;
// the reader's flag and refill count start clear, as at process start.
void open_payload(const uint8_t* input, uint64_t size);

// Reads one name into entry_name; false at the end marker. A name that does
// not fit entry_name is the Abort.
bool read_entry_name();

// Every entry up to the end marker becomes a file below target_dir.
void unpack_entries();

// After the end marker: the decoder, then the window.
void close_payload();

// From the signature on: take_signature over payload_data and payload_size,
// open, unpack, close.
void unpack_resource();

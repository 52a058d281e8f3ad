// The payload stream reader: the decompressed archive as a byte stream,
// decoded lazily through the output window.
#pragma once

#include <cstdint>  // uint64_t

// Opens the reader: the output window's buffer, then the decoder (either
// missing is the Memory failure), then the input over the resource's bytes
// after the signature.
void open_payload_reader();

// After the end marker: the decoder is released, then the window freed.
void close_payload_reader();

// Copies exactly `count` bytes of the decompressed stream to `destination`;
// every failure ends the process (the Decode failure).
void read_payload(void* destination, uint64_t count);

// The launcher's decoder calls, counted for the unit tests. The product
// keeps no count: a program that links tovras_test_decoder_calls is linked
// with --wrap=ZSTD_decompressStream, so that each call of the launcher's
// logic passes through here on its way to libzstd.
#pragma once

#include <cstdint>  // uint64_t

namespace tovras_test {

// Answers how many times ZSTD_decompressStream ran on payload_state.decoder
// since the last reset_decoder_calls(): one per refill of the reader's window.
// Calls on other decoders (the tests' own reader) are not counted.
uint64_t decoder_calls();
void reset_decoder_calls();

}  // namespace tovras_test

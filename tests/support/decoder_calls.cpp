// The launcher's decoder calls, counted on their way to libzstd.
#include "tests/support/decoder_calls.h"

#include <zstd.h>

#include "payload/payload_state.h"

namespace {

uint64_t calls;

}  // namespace

// The linker sends every call of ZSTD_decompressStream here, and the real
// function is __real_ZSTD_decompressStream.
extern "C" size_t __real_ZSTD_decompressStream(ZSTD_DStream* stream, ZSTD_outBuffer* output, ZSTD_inBuffer* input);
extern "C" size_t __wrap_ZSTD_decompressStream(ZSTD_DStream* stream, ZSTD_outBuffer* output, ZSTD_inBuffer* input) {
    if (stream && stream == payload_state.decoder) ++calls;
    return __real_ZSTD_decompressStream(stream, output, input);
}

namespace tovras_test {

uint64_t decoder_calls() { return calls; }

void reset_decoder_calls() { calls = 0; }

}  // namespace tovras_test

// The payload stream reader: hands out the decompressed archive in exactly
// the byte counts its callers ask for, decoding one window at a time and
// only when the window is used up and bytes are still wanted.
#include "payload/stream_reader.h"

#include <cstring>  // memcpy

#include <zstd.h>

#include "payload/archive_format.h"
#include "payload/payload_state.h"
#include "payload/seal.h"
#include "platform/crt.h"
#include "state/failures.h"

void open_payload_reader() {
    payload_state.output_window = payload_output_window{crt_malloc(output_window_size), 0, 0};
    if (!payload_state.output_window.dst) fail_memory();
    payload_state.decoder = ZSTD_createDCtx();  // the library's default memory functions
    if (!payload_state.decoder) fail_memory();
    payload_state.payload_input = payload_input_span{
        payload_state.payload_data, static_cast<size_t>(payload_state.payload_size - archive_signature_size), 0};
}

void close_payload_reader() {
    ZSTD_freeDCtx(payload_state.decoder);
    payload_state.decoder = nullptr;
    crt_free(payload_state.output_window.dst);
    payload_state.output_window.dst = nullptr;
}

// The window's one refill: the decoder fills it from position 0 with up to a
// whole window of output.
static void refill_window() {
    payload_output_window& window = payload_state.output_window;
    payload_input_span& input = payload_state.payload_input;
    ZSTD_outBuffer output = {window.dst, output_window_size, 0};
    ZSTD_inBuffer taken = {input.src, input.size, input.pos};
    size_t result = ZSTD_decompressStream(payload_state.decoder, &output, &taken);
    input.pos = taken.pos;
    // A full window may leave output inside the decoder even when all input
    // is consumed; noted before the result is looked at.
    payload_state.last_refill_full = output.pos == output_window_size;
    if (ZSTD_isError(result)) fail_decode();
    window.size = output.pos;
    window.pos = 0;
}

void read_payload(void* destination, uint64_t count) {
    uint8_t* out = static_cast<uint8_t*>(destination);
    payload_output_window& window = payload_state.output_window;
    const payload_input_span& input = payload_state.payload_input;
    while (count > 0) {
        if (window.pos < window.size) {
            uint64_t available = window.size - window.pos;
            uint64_t piece = count < available ? count : available;
            const uint8_t* handed_on = static_cast<const uint8_t*>(window.dst) + window.pos;
            std::memcpy(out, handed_on, piece);
            // Hashed from the window, where the bytes were just read: no second pass.
            if (payload_state.seal.checking) hash_decoded_bytes(handed_on, piece);
            out += piece;
            window.pos += piece;
            count -= piece;
        } else if (input.pos < input.size || payload_state.last_refill_full) {
            // A refill may produce nothing yet (input taken in, no output);
            // the loop simply refills again.
            refill_window();
        } else {
            // Either the input position lies beyond its size, or all input is
            // consumed with the decoder holding nothing more: a stream cut short
            // with nothing behind its frame. No more bytes can come, and waiting
            // for them would never end.
            fail_decode();
        }
    }
}

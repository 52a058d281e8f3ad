// The payload stream reader: hands out the decompressed archive in exactly
// the byte counts its callers ask for, decoding one window at a time and
// only when the window is used up and bytes are still wanted.
#include "payload/stream_reader.h"

#include <cstring>  // memcpy

#include <zstd.h>

#include "launcher/state/failures.h"
#include "launcher/state/launcher_state.h"
#include "payload/archive_format.h"
#include "payload/seal.h"
#include "platform/crt.h"

bool last_refill_full;

void open_payload_reader() {
    launcher_state.output_window = ZSTD_outBuffer{crt_malloc(output_window_size), 0, 0};
    if (!launcher_state.output_window.dst) fail_memory();
    launcher_state.decoder = ZSTD_createDCtx();  // the library's default memory functions
    if (!launcher_state.decoder) fail_memory();
    launcher_state.payload_input = ZSTD_inBuffer{
        launcher_state.payload_data, static_cast<size_t>(launcher_state.payload_size - archive_signature_size), 0};
}

void close_payload_reader() {
    ZSTD_freeDCtx(launcher_state.decoder);
    launcher_state.decoder = nullptr;
    crt_free(launcher_state.output_window.dst);
    launcher_state.output_window.dst = nullptr;
}

// The window's one refill: the decoder fills it from position 0 with up to a
// whole window of output.
static void refill_window() {
    ZSTD_outBuffer& window = launcher_state.output_window;
    window.pos = 0;
    window.size = output_window_size;
    size_t result = ZSTD_decompressStream(launcher_state.decoder, &window, &launcher_state.payload_input);
    // A full window may leave output inside the decoder even when all input
    // is consumed; noted before the result is looked at.
    last_refill_full = window.pos == output_window_size;
    if (ZSTD_isError(result)) fail_decode();
    window.size = window.pos;
    window.pos = 0;
}

void read_payload(void* destination, uint64_t count) {
    uint8_t* out = static_cast<uint8_t*>(destination);
    ZSTD_outBuffer& window = launcher_state.output_window;
    const ZSTD_inBuffer& input = launcher_state.payload_input;
    while (count > 0) {
        if (window.pos < window.size) {
            uint64_t available = window.size - window.pos;
            uint64_t piece = count < available ? count : available;
            const uint8_t* handed_on = static_cast<const uint8_t*>(window.dst) + window.pos;
            std::memcpy(out, handed_on, piece);
            // Hashed from the window, where the bytes were just read: no second pass.
            if (seal_check.checking) seal_bytes(handed_on, piece);
            out += piece;
            window.pos += piece;
            count -= piece;
        } else if (input.pos < input.size || last_refill_full) {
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

// The archive's signature test.
#include "payload/signature.h"

#include "payload/archive_format.h"
#include "payload/payload_state.h"
#include "state/failures.h"

void test_signature() {
    // Nothing is read from a resource that is absent or cannot hold the signature.
    if (!payload_state.payload_data || payload_state.payload_size < archive_signature_size) return;
    const uint8_t* signature = payload_state.payload_data;
    payload_state.payload_data += archive_signature_size;
    for (uint32_t i = 0; i < archive_signature_size; ++i)
        if (signature[i] != static_cast<uint8_t>(archive_signature[i])) return;
    payload_state.signature_good = true;
}

void require_signature() {
    if (!payload_state.signature_good) fail_header();
}

// The payload steps of a first instance's run, for the unit tests and the fuzzer.
#include "tests/support/payload_steps.h"

#include "payload/archive_format.h"
#include "payload/entries.h"
#include "payload/extraction.h"
#include "payload/payload_state.h"
#include "payload/signature.h"
#include "payload/stream_reader.h"

namespace tovras_test {

void open_payload(const uint8_t* input, uint64_t size) {
    payload_state.last_refill_full = false;
    // As after the signature: the input is the resource's bytes past it.
    payload_state.payload_data = input;
    payload_state.payload_size = size + archive_signature_size;
    open_payload_reader();
}

void unpack_entries() {
    bool first = false;
    while (begin_next_entry(&first)) extract_entry();
}

void unpack_resource() {
    test_signature();
    require_signature();
    open_payload_reader();
    unpack_entries();
    close_payload_reader();
}

}  // namespace tovras_test

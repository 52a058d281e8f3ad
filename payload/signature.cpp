// The archive's signature test.
#include "launcher/failures.h"
#include "launcher/launcher_state.h"
#include "payload/archive_format.h"

void take_signature() {
    // Nothing is read from a resource that is absent or cannot hold the signature.
    if (!launcher_state.payload_data || launcher_state.payload_size < archive_signature_size) fail_header();
    const uint8_t* signature = launcher_state.payload_data;
    launcher_state.payload_data += archive_signature_size;
    if (signature[0] != 'J' || signature[1] != 'O' || signature[2] != 'R') fail_header();
}

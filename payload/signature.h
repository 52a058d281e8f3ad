// The archive's signature test.
#pragma once

// Tests the signature at the resource's start and moves payload_data past
// it, noting the verdict in payload_state.signature_good: anything but "JOR"
// is refused, and nothing is read from a resource that is absent or too
// short to hold it. Reports nothing: the mode that runs acts on it.
void test_signature();

// The Header failure for a signature that test_signature refused.
void require_signature();

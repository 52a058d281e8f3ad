// The archive's signature test.
#pragma once

// Takes the signature from the resource and moves payload_data past it;
// anything but "JOR" (or a resource too short to hold it) is the Header
// failure.
void take_signature();

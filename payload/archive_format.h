// The archive resource: "JOR", one zstd frame of entry records, a trailer.
#pragma once

#include <cstdint>  // uint32_t

constexpr uint32_t archive_resource_id = 27;  // RT_RCDATA
constexpr uint32_t archive_signature_size = 3;

// Takes the signature from the resource and moves payload_data past it;
// anything but "JOR" (or a resource too short to hold it) is the Header
// failure.
void take_signature();

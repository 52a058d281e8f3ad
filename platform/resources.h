// Resources of the launcher's own executable image.
#pragma once

#include <cstdint>  // uint32_t

#include "platform/types.h"

constexpr uint32_t os_rt_rcdata = 10;

// FindResourceA on the own module (no module handle), integer id and type.
os_handle os_find_resource(uint32_t id, uint32_t type);
// LoadResource on the own module.
os_handle os_load_resource(os_handle resource);
// LockResource: the resource's bytes where the system maps them.
const void* os_lock_resource(os_handle loaded);
// SizeofResource on the own module.
uint32_t os_sizeof_resource(os_handle resource);

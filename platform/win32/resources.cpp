// Only Win32 specific code: the own image's resources.
#include "platform/resources.h"
#include "platform/win32/win32.h"

// -municode defines UNICODE, so the narrow call gets narrow resource names.
os_handle os_find_resource(uint32_t id, uint32_t type) {
    return FindResourceA(nullptr, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(type));
}

os_handle os_load_resource(os_handle resource) { return LoadResource(nullptr, static_cast<HRSRC>(resource)); }

const void* os_lock_resource(os_handle loaded) { return LockResource(static_cast<HGLOBAL>(loaded)); }

uint32_t os_sizeof_resource(os_handle resource) { return SizeofResource(nullptr, static_cast<HRSRC>(resource)); }

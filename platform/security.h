// Security: the user of the process's token, and directories created with
// a descriptor of their own.
#pragma once

#include <cstdint>  // uint8_t, uint32_t

// SECURITY_MAX_SID_SIZE: room for any SID.
constexpr uint32_t os_sid_capacity = 68;
// FILE_ALL_ACCESS: full control of a file or directory.
constexpr uint32_t os_file_all_access = 0x1F01FF;
constexpr uint8_t os_object_inherit_ace = 0x1;
constexpr uint8_t os_container_inherit_ace = 0x2;
constexpr uint32_t os_directory_entries_capacity = 2;
// Integrity levels: the last part of a mandatory label's SID (S-1-16-N).
constexpr uint32_t os_integrity_medium = 0x2000;
constexpr uint32_t os_integrity_high = 0x3000;

// A SID, opaque to the logic: compared and passed on whole.
struct os_sid {
    uint8_t bytes[os_sid_capacity];
};

// One access-allowed entry of a DACL.
struct os_access_entry {
    const os_sid* sid;
    uint32_t mask;
    uint8_t flags;  // inheritance
};

// A descriptor with an explicit owner and a DACL of these entries, in this
// order; a protected DACL takes nothing from the parent directory. With a
// label level, a mandatory label at that level with no-write-up, inherited
// by files and folders below.
struct os_directory_security {
    const os_sid* owner;
    bool dacl_protected;
    uint32_t entry_count;
    os_access_entry entries[os_directory_entries_capacity];
    uint32_t label_level;  // 0: no label
};

// The user of the process's token (OpenProcessToken, GetTokenInformation
// TokenUser); false with the last error when it cannot be read.
bool os_get_token_user(os_sid* sid);
// The token's AppContainer SID (TokenAppContainerSid): *present is false for
// a token outside an AppContainer and on systems that know no AppContainers.
// False with the last error when the token cannot be read.
bool os_get_token_app_container(os_sid* sid, bool* present);
// The token's integrity level (TokenIntegrityLevel) and whether it is
// elevated (TokenElevation); false with the last error when it cannot be
// read.
bool os_get_token_integrity(uint32_t* level, bool* elevated);
// CreateDirectoryW with this descriptor; false with the last error.
bool os_create_directory_secured(const char16_t* path, const os_directory_security* security);
// Makes the file `path` with this descriptor (CREATE_NEW, delete on close:
// it goes when its handle closes, also when the process is killed) and
// reads back the integrity level of the label it was given: 0 where the
// file system keeps no label. False with the last error when it cannot be
// made or read back.
bool os_probe_label(const char16_t* path, const os_directory_security* security, uint32_t* level);

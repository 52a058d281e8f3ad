// The judgement of a folder that only the token's user could have put
// anything into: the reaper asks it of a killed run's directory before it
// removes anything, the cache of every folder it runs an application from.
#pragma once

#include <cstdint>  // uint32_t, uint64_t

#include "platform/examination.h"
#include "platform/security.h"
#include "platform/types.h"

// Who the run is, as the judgement needs it.
struct private_judge {
    os_sid user;
    os_sid container;
    bool in_container;
    uint32_t label_level;  // what a folder's label must reach; 0 for none
};

// Reads the token's user and AppContainer; false, with the last error, when
// the token is unreadable. The label level is left 0 for the caller to set.
bool begin_private_judge(private_judge* judge);

// The level of the label that a raised token's folders carry and that the
// judgement asks of the folders it finds: the token's integrity level when
// it is elevated or above medium (high for an elevated token whose level
// reads 0: elevation gives high), else 0. False, with the last error, when
// the token cannot be read.
bool raised_label_level(uint32_t* level);

// The descriptor of a folder that the judgement passes: the token's user
// as its owner (set explicitly: an elevated administrator's default owner
// is the Administrators group), a protected DACL that gives full control
// to the user and the token's AppContainer alone, inherited below; no
// label. It points into `judge`.
os_directory_security private_folder_security(const private_judge* judge);

// Whether the entry is a directory, no reparse point, owned by the token's
// user, with a DACL that lets nobody but the user, LocalSystem and the
// token's AppContainer write, add or delete (every other entry that allows
// anything grants reading and executing at most; a null DACL or an entry of
// a type not understood counts against it), labelled at judge->label_level
// or above.
bool is_private(const private_judge* judge, const os_directory_facts* facts);

// The same for the entry at `path`, with its creation time; false also
// when it cannot be inspected.
bool is_private_directory(const private_judge* judge, const char16_t* path, uint64_t* creation_time);

// The same for an entry open with READ_CONTROL and FILE_READ_ATTRIBUTES
// (platform/open_entries.h): the judge of a removal walk, `context` the
// private_judge.
bool may_remove_private(os_handle root, const void* context);

// A lock for the few places where two threads of the launcher meet: the main
// thread and the thread on which the system runs the console handler.
#pragma once

#include "platform/types.h"

// Zero-filled it is ready and free (as SRWLOCK_INIT), so a static or a field
// of launcher_state needs no set-up. Never held across a call that can end
// the process.
struct os_lock {
    void* word;
};

void os_acquire_lock(os_lock* lock);
void os_release_lock(os_lock* lock);

// A named mutex in the session's namespace (CreateMutexW, no security
// attributes, not owned at its creation); none when it cannot be had. It is
// waited for with os_wait_for_single_object: os_wait_object_0 or
// os_wait_abandoned (its owner ended holding it) both make it this thread's.
os_handle os_create_mutex(const char16_t* name);
bool os_release_mutex(os_handle mutex);

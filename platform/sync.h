// A lock for the few places where two threads of the launcher meet: the main
// thread and the thread on which the system runs the console handler.
#pragma once

// Zero-filled it is ready and free (as SRWLOCK_INIT), so a static or a field
// of launcher_state needs no set-up. Never held across a call that can end
// the process.
struct os_lock {
    void* word;
};

void os_acquire_lock(os_lock* lock);
void os_release_lock(os_lock* lock);

// Only Win32 specific code: the lock is a slim reader/writer lock, taken
// exclusively; it needs no initialisation and no release.
#include "platform/sync.h"
#include "platform/win32/win32.h"

static_assert(sizeof(os_lock) == sizeof(SRWLOCK) && alignof(os_lock) == alignof(SRWLOCK));

void os_acquire_lock(os_lock* lock) { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(lock)); }

void os_release_lock(os_lock* lock) { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(lock)); }

os_handle os_create_mutex(const char16_t* name) { return CreateMutexW(nullptr, FALSE, win_text(name)); }

bool os_release_mutex(os_handle mutex) { return ReleaseMutex(mutex) != 0; }

// The fake world: each lock is a std::mutex, found by the lock's address, so
// that a zero-filled os_lock works as on Windows. The calls are not recorded:
// they change nothing in the world, and the tests look at what is done under
// them; a wait for a taken lock is counted, so that a test can tell when a
// second thread stands at one. The fake world's own lock is never held while
// one of these blocks.
#include "platform/fake/fake_world.h"
#include "platform/sync.h"

#include <map>
#include <mutex>

static std::mutex& mutex_of(os_lock* lock) {
    // Never destroyed: handler threads may outlive main. A map's nodes never
    // move, so neither does a mutex once made.
    static std::mutex* registry_guard = new std::mutex;
    static auto* registry = new std::map<os_lock*, std::mutex>;
    std::lock_guard guard(*registry_guard);
    return (*registry)[lock];
}

void os_acquire_lock(os_lock* lock) {
    std::mutex& mutex = mutex_of(lock);
    if (mutex.try_lock()) return;
    {
        std::lock_guard guard(fake_lock());
        ++world().lock_waits;
    }
    mutex.lock();
}

void os_release_lock(os_lock* lock) { mutex_of(lock).unlock(); }

os_handle os_create_mutex(const char16_t* name) {
    if (fake_enter("CreateMutexW", utf8(name))) return nullptr;
    std::lock_guard guard(fake_lock());
    world().mutex_names.push_back(name);
    return fake_new_handle(fake_handle_kind::mutex, name, 0);
}

bool os_release_mutex(os_handle mutex) {
    return !fake_enter("ReleaseMutex", fake_hex(reinterpret_cast<uintptr_t>(mutex)));
}

// The fake world: the process environment, names compared without regard to
// letter case as on Windows.
#include "platform/environment.h"
#include "platform/fake/fake_world.h"

// Serves reads and writes of variables from one map in the world, so a value that a test put there
// and one that the program set are found alike.
uint32_t os_get_environment_variable(const char16_t* name, char16_t* buffer, uint32_t size) {
    std::u16string key(name);
    if (fake_enter("GetEnvironmentVariableW", utf8(key) + ", " + std::to_string(size))) return 0;
    std::lock_guard guard(fake_lock());
    auto found = world().environment.find(key);
    if (found == world().environment.end()) {
        fake_set_last_error(203);  // ERROR_ENVVAR_NOT_FOUND
        return 0;
    }
    return fake_give_text(found->second, buffer, size);
}

bool os_set_environment_variable(const char16_t* name, const char16_t* value) {
    std::u16string key(name);
    if (fake_enter("SetEnvironmentVariableW", utf8(key) + ", " + (value ? utf8(value) : std::string("(none)"))))
        return false;
    std::lock_guard guard(fake_lock());
    // A null value deletes the variable, and deleting an absent one still succeeds; an empty
    // string stays as a set variable.
    if (value) world().environment[key] = value;
    else world().environment.erase(key);
    return true;
}

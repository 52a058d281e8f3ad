// The fake world: the own image's resources, the archive (RT_RCDATA 27),
// the seal (RT_RCDATA 28), the cache record (RT_RCDATA 29) and the program
// record (RT_RCDATA 30). A world without one answers none for it, as Wine
// does for a missing resource.
#include "platform/fake/fake_world.h"
#include "platform/resources.h"

// They stand for the resources' handles.
static char archive_token;
static char seal_token;
static char cache_record_token;
static char program_record_token;

os_handle os_find_resource(uint32_t id, uint32_t type) {
    fake_enter("FindResourceA", std::to_string(id) + ", " + std::to_string(type));
    std::lock_guard guard(fake_lock());
    if (type != os_rt_rcdata) return nullptr;
    if (id == 27 && world().has_resource) return &archive_token;
    if (id == 28 && world().has_seal) return &seal_token;
    if (id == 29 && world().has_cache_record) return &cache_record_token;
    if (id == 30 && world().has_program_record) return &program_record_token;
    return nullptr;
}

os_handle os_load_resource(os_handle resource) {
    fake_enter("LoadResource", resource == &seal_token ? "seal" : resource ? "resource" : "none");
    return resource;
}

static const std::string* resource_bytes(os_handle resource) {
    if (resource == &archive_token) return &world().resource;
    if (resource == &seal_token) return &world().seal;
    if (resource == &cache_record_token) return &world().cache_record;
    if (resource == &program_record_token) return &world().program_record;
    return nullptr;
}

const void* os_lock_resource(os_handle loaded) {
    fake_enter("LockResource", loaded == &seal_token ? "seal" : loaded ? "resource" : "none");
    std::lock_guard guard(fake_lock());
    const std::string* bytes = resource_bytes(loaded);
    return bytes ? bytes->data() : nullptr;
}

uint32_t os_sizeof_resource(os_handle resource) {
    fake_enter("SizeofResource", resource == &seal_token ? "seal" : resource ? "resource" : "none");
    std::lock_guard guard(fake_lock());
    const std::string* bytes = resource_bytes(resource);
    return bytes ? static_cast<uint32_t>(bytes->size()) : 0;
}

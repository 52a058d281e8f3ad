// The fake world: the own image's resources. A world without a resource
// answers none, as Wine does for a missing one.
#include "platform/fake/fake_world.h"
#include "platform/resources.h"

static char resource_token;  // stands for the resource's handles

os_handle os_find_resource(uint32_t id, uint32_t type) {
    fake_enter("FindResourceA", std::to_string(id) + ", " + std::to_string(type));
    std::lock_guard guard(fake_lock());
    return world().has_resource && id == 27 && type == os_rt_rcdata ? &resource_token : nullptr;
}

os_handle os_load_resource(os_handle resource) {
    fake_enter("LoadResource", resource ? "resource" : "none");
    return resource;
}

const void* os_lock_resource(os_handle loaded) {
    fake_enter("LockResource", loaded ? "resource" : "none");
    std::lock_guard guard(fake_lock());
    return loaded ? world().resource.data() : nullptr;
}

uint32_t os_sizeof_resource(os_handle resource) {
    fake_enter("SizeofResource", resource ? "resource" : "none");
    std::lock_guard guard(fake_lock());
    return resource ? static_cast<uint32_t>(world().resource.size()) : 0;
}

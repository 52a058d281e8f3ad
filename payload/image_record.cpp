#include "payload/image_record.h"

#include "payload/archive_format.h"
#include "platform/resources.h"

const uint8_t* find_image_record(uint32_t id, const char* tag, uint32_t tag_size, uint16_t version, bool* present,
                                 uint32_t* size) {
    os_handle resource = os_find_resource(id, os_rt_rcdata);
    *present = resource != nullptr;
    *size = 0;
    if (!resource) return nullptr;
    const auto* record = static_cast<const uint8_t*>(os_lock_resource(os_load_resource(resource)));
    *size = os_sizeof_resource(resource);
    if (!record || *size < tag_size + 2) return nullptr;
    for (uint32_t i = 0; i < tag_size; ++i)
        if (record[i] != static_cast<uint8_t>(tag[i])) return nullptr;
    if (archive_load_le(record + tag_size, 2) != version) return nullptr;
    return record;
}

#include "payload/cache_record.h"

#include "payload/image_record.h"
#include "payload/payload_state.h"
#include "state/failures.h"

static_assert(cache_record_version_offset == cache_record_tag_size);

// Whether the own image's record is the packer's; its fields are read on the way.
static bool well_formed_record() {
    cache_record_fields& fields = payload_state.cache_record;
    bool present = false;
    uint32_t size = 0;
    const uint8_t* record = find_image_record(cache_record_resource_id, cache_record_tag, cache_record_tag_size,
                                              cache_record_version, &present, &size);
    if (!record || size < cache_record_name_offset) return false;
    uint32_t units = static_cast<uint32_t>(archive_load_le(record + cache_record_name_units_offset, 2));
    if (units > cache_name_max_units || size != cache_record_name_offset + 2 * units) return false;
    for (uint32_t i = 0; i < units; ++i)
        fields.name[i] = static_cast<char16_t>(archive_load_le(record + cache_record_name_offset + 2 * i, 2));
    fields.name[units] = 0;
    if (!cache_name_plain(fields.name, units)) return false;
    fields.longest_entry_units = static_cast<uint32_t>(archive_load_le(record + cache_record_longest_offset, 2));
    fields.main_library_units = static_cast<uint32_t>(archive_load_le(record + cache_record_main_offset, 2));
    return fields.longest_entry_units <= archive_name_max_units &&
           fields.main_library_units <= fields.longest_entry_units;
}

void read_cache_record() { payload_state.cache_record.well_formed = well_formed_record(); }

void require_cache_record() {
    if (!payload_state.cache_record.well_formed) fail_decode();
}

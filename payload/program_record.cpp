#include "payload/program_record.h"

#include "payload/archive_format.h"
#include "payload/payload_state.h"
#include "platform/resources.h"
#include "state/failures.h"

// Whether the own image's record is the packer's; its length is read on the way.
static bool well_formed_record() {
    os_handle resource = os_find_resource(program_record_resource_id, os_rt_rcdata);
    payload_state.program_record.present = resource != nullptr;
    if (!resource) return false;
    const auto* record = static_cast<const uint8_t*>(os_lock_resource(os_load_resource(resource)));
    if (!record || os_sizeof_resource(resource) != program_record_size) return false;
    for (uint32_t i = 0; i < program_record_tag_size; ++i)
        if (record[i] != static_cast<uint8_t>(program_record_tag[i])) return false;
    if (archive_load_le(record + program_record_version_offset, 2) != program_record_version) return false;
    uint32_t units = static_cast<uint32_t>(archive_load_le(record + program_record_name_units_offset, 2));
    payload_state.program_record.name_units = units;
    return units != 0 && units <= archive_name_max_units;
}

void read_program_record() { payload_state.program_record.well_formed = well_formed_record(); }

bool image_runs_program() { return payload_state.program_record.well_formed; }

void require_program_record() {
    if (payload_state.program_record.present && !payload_state.program_record.well_formed) fail_decode();
}

void check_program_name(uint32_t units) {
    if (image_runs_program() && units != payload_state.program_record.name_units) fail_decode();
}

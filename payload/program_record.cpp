#include "payload/program_record.h"

#include "payload/archive_format.h"
#include "payload/image_record.h"
#include "payload/payload_state.h"
#include "state/failures.h"

static_assert(program_record_version_offset == program_record_tag_size);

// Whether the own image's record is the packer's; its length is read on the way.
static bool well_formed_record() {
    uint32_t size = 0;
    const uint8_t* record = find_image_record(program_record_resource_id, program_record_tag, program_record_tag_size,
                                              program_record_version, &payload_state.program_record.present, &size);
    if (!record || size != program_record_size) return false;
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

// The run sequence: the order of every step of a run and its exit status.
#include "launcher/run_sequence.h"

#include "launcher/cleanup.h"
#include "launcher/failures.h"
#include "launcher/launcher_state.h"
#include "payload/archive_format.h"
#include "platform/console.h"
#include "platform/crt.h"
#include "platform/resources.h"

launcher_state_record launcher_state;
int32_t launcher_argc;
char16_t** launcher_argv;
bool nested_instance;

// Finds the archive in the own image; it is read where the system maps it.
// The results are not examined one by one: a missing resource shows as no
// data and size 0, which the signature test refuses.
static void locate_archive() {
    os_handle resource = os_find_resource(archive_resource_id, os_rt_rcdata);
    os_handle loaded = os_load_resource(resource);
    launcher_state.payload_data = static_cast<const uint8_t*>(os_lock_resource(loaded));
    launcher_state.payload_size = os_sizeof_resource(resource);
}

int32_t run_launcher() {
    launcher_argc = crt_argc();
    launcher_argv = crt_argv();

    locate_archive();

    if (!os_set_console_ctrl_handler(console_event_handler, true)) fail_handler();

    take_signature();

    return 0;
}

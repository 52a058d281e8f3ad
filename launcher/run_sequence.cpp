// The run sequence: one prologue that reads the own image, then one mode.
#include "launcher/run_sequence.h"

#include "launcher/cache/cache_run.h"
#include "launcher/per_run.h"
#include "paths/environment.h"
#include "payload/archive_format.h"
#include "payload/cache_record.h"
#include "payload/payload_state.h"
#include "payload/program_record.h"
#include "payload/seal.h"
#include "payload/signature.h"
#include "platform/crt.h"
#include "platform/resources.h"
#include "state/arguments.h"
#include "state/launcher_state.h"

static_assert(archive_resource_type == os_rt_rcdata);

// Finds the archive in the own image; it is read where the system maps it.
// The results are not examined one by one: a missing resource shows as no
// data and size 0, which the signature test refuses.
static void locate_archive() {
    os_handle resource = os_find_resource(archive_resource_id, os_rt_rcdata);
    os_handle loaded = os_load_resource(resource);
    payload_state.payload_data = static_cast<const uint8_t*>(os_lock_resource(loaded));
    payload_state.payload_size = os_sizeof_resource(resource);
}

// Whether a first instance that fell back from the cache mode handed the
// per-run mode to this process, its nested instance. The variable stays for
// a child of this process to inherit; the application never sees it
// (launcher/application.h).
static bool per_run_handed_over() {
    return env_get(per_run_variable) != nullptr;  // never freed, like every fetched value
}

int32_t run_launcher(launcher_kind kind) {
    launcher_state.kind = kind;
    launcher_argc = crt_argc();
    launcher_argv = crt_argv();

    // The prologue: the own image read once, whichever mode runs, a
    // fallback's per-run mode included. What it refuses, the mode reports at
    // its own step: the per-run mode only after its role, its directory's
    // name and its console handler, whose failures win over a refused
    // signature, seal or program record.
    locate_archive();
    test_signature();
    read_seal();
    if (image_in_cache_mode()) read_cache_record();
    read_program_record();

    // The cache mode returns only when the cache cannot be used safely, the
    // hand-off to the per-run mode's nested instance arranged.
    if (image_in_cache_mode() && !per_run_handed_over()) run_cache_mode();
    return run_per_run();
}

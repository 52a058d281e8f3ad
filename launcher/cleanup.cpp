// Shutdown and clean-up. Until the directory removal exists the handler only
// hands every event on to the system's default handling.
#include "launcher/cleanup.h"

int console_event_handler(uint32_t ctrl_type) {
    (void)ctrl_type;
    return 0;
}

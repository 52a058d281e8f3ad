// Shutdown and clean-up: the console control handler.
#pragma once

#include <cstdint>  // uint32_t

// The console control handler; answers 0 (FALSE) for every event, so the
// system's default handling goes on.
int console_event_handler(uint32_t ctrl_type);

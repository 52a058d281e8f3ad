// Console control events and the standard handles.
#pragma once

#include <cstdint>  // uint32_t

#include "platform/types.h"

constexpr uint32_t os_ctrl_c_event = 0;
constexpr uint32_t os_ctrl_break_event = 1;
constexpr uint32_t os_ctrl_close_event = 2;
constexpr uint32_t os_ctrl_logoff_event = 5;
constexpr uint32_t os_ctrl_shutdown_event = 6;

constexpr uint32_t os_std_input_handle = static_cast<uint32_t>(-10);
constexpr uint32_t os_std_output_handle = static_cast<uint32_t>(-11);
constexpr uint32_t os_std_error_handle = static_cast<uint32_t>(-12);

// Answers nonzero when it handled the event; zero hands it on.
using os_console_handler = int (*)(uint32_t ctrl_type);

bool os_set_console_ctrl_handler(os_console_handler handler, bool add);
os_handle os_get_std_handle(uint32_t which);

// The process environment, through the wide-character calls.
#pragma once

#include <cstdint>  // uint32_t

uint32_t os_get_environment_variable(const char16_t* name, char16_t* buffer, uint32_t size);
// A value of none removes the variable.
bool os_set_environment_variable(const char16_t* name, const char16_t* value);

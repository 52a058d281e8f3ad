// Errors, time and pauses.
#pragma once

#include <cstdint>  // uint32_t

constexpr uint32_t os_format_message_allocate_buffer = 0x100;
constexpr uint32_t os_format_message_ignore_inserts = 0x200;
constexpr uint32_t os_format_message_from_system = 0x1000;
constexpr uint32_t os_language_en_us = 1033;

uint32_t os_get_last_error();
// FormatMessageA with no source and no arguments. With
// os_format_message_allocate_buffer, *text receives the system's buffer.
// Answers the number of characters stored, 0 when there is no text.
uint32_t os_format_message(uint32_t flags, uint32_t code, uint32_t language, char** text);
// GetSystemTimeAsFileTime: the two 32-bit halves of the 100-ns count since 1601.
void os_get_system_time_as_file_time(uint32_t* low, uint32_t* high);
void os_sleep(uint32_t milliseconds);

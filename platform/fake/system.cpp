// The fake world: the last error, the system's message texts (scripted
// ones first, then the English texts of a few codes), its clock and pauses
// that take no time.
#include "platform/system.h"

#include <map>
#include <memory>  // std::make_shared

#include "platform/fake/fake_world.h"

uint32_t os_get_last_error() { return fake_last_error(); }

uint32_t os_format_message(uint32_t flags, uint32_t code, uint32_t language, char** text) {
    if (fake_enter("FormatMessageA", fake_hex(flags) + ", " + std::to_string(static_cast<int32_t>(code)) + ", " +
                                         std::to_string(language)))
        return 0;
    // The fake knows the English texts of a few codes; the system's texts end with CR LF.
    static const std::map<uint32_t, const char*> texts = {
        {2, "The system cannot find the file specified.\r\n"},
        {3, "The system cannot find the path specified.\r\n"},
        {5, "Access denied.\r\n"},
        {8, "Not enough memory resources are available to process this command.\r\n"},
        {112, "There is not enough space on the disk.\r\n"},
        {126, "The specified module could not be found.\r\n"},
        {183, "Cannot create a file when that file already exists.\r\n"},
        {193, "%1 is not a valid Win32 application.\r\n"},
    };
    std::lock_guard guard(fake_lock());
    auto scripted = world().message_texts.find(code);
    auto found = texts.find(code);
    if (scripted == world().message_texts.end() && found == texts.end()) {
        fake_set_last_error(317);  // ERROR_MR_MID_NOT_FOUND
        return 0;
    }
    const char* message = scripted != world().message_texts.end() ? scripted->second.c_str() : found->second;
    auto block = std::make_shared<std::string>(message);
    world().system_blocks.push_back(block);
    *text = block->data();
    return static_cast<uint32_t>(block->size());
}

void os_get_system_time_as_file_time(uint32_t* low, uint32_t* high) {
    fake_enter("GetSystemTimeAsFileTime", "");
    std::lock_guard guard(fake_lock());
    *low = static_cast<uint32_t>(world().system_time);
    *high = static_cast<uint32_t>(world().system_time >> 32);
}

void os_sleep(uint32_t milliseconds) { fake_enter("Sleep", std::to_string(milliseconds)); }

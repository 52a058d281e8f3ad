// The canonical text of an executable's path: the file's final path without
// the extended-length prefixes, then its directory part in short form.
#include "paths/canonical_path.h"

#include "paths/bounded_text.h"
#include "platform/crt.h"
#include "platform/files.h"
#include "platform/libraries.h"
#include "platform/path_text.h"
#include "state/failures.h"

// Not every system has it, so it is looked up by name at every call.
static uint32_t final_path_of(os_handle file, char16_t* output, uint32_t room) {
    os_module kernel32 = os_get_module_handle("Kernel32.dll");
    if (!kernel32) return 0;  // GetProcAddress of no module would search the own image
    os_proc function = os_get_proc_address(kernel32, "GetFinalPathNameByHandleW");
    if (!function) return 0;
    return os_call_final_path_by_handle(function, file, output, room, 0);  // normalised, drive-letter form
}

void resolve_final_path(char16_t* output, const char16_t* input, uint32_t room, bool resolve) {
    if (!resolve) {
        copy_bounded(output, input, room);
        return;
    }
    // No access is asked for: querying the name needs none, and nobody else is kept out.
    os_handle file = os_create_file(input, 0, os_file_share_read | os_file_share_write | os_file_share_delete,
                                    os_open_existing, os_file_attribute_normal);
    if (file == os_invalid_handle()) abort_run();
    // The input stands whenever the platform gives no final path.
    copy_bounded(output, input, room);
    uint32_t length = final_path_of(file, output, room);
    os_close_handle(file);
    // A final path that does not fit is reported as the room it would need.
    if (length >= room) abort_run();
    if (length > 0) output[length] = 0;

    if (after_prefix(output, u"\\\\?\\")) {
        if (texts_equal(output + 4, input)) copy_bounded(output, input, room);
        else if (output[4] && output[5] == u':') copy_bounded(output, output + 4, room);
        // Anything else (a volume name, a share) keeps the prefix here.
    }
    // '\\?\UNC\server\share' becomes '\\server\share': the text from the 'C'
    // on moves to the start and the 'C' turns into the first backslash.
    if (after_prefix(output, u"\\\\?\\UNC\\")) {
        copy_bounded(output, output + 6, room);
        output[0] = u'\\';
    }
}

void shorten_directory_part(char16_t* path, uint32_t room) {
    // The file name keeps its long form; only the directory part is shortened.
    char16_t* file_name = nullptr;
    if (char16_t* cut = last_backslash(path)) {
        file_name = crt_wcsdup(cut + 1);
        if (!file_name) abort_run();
        *cut = 0;
    }

    // One call into a buffer of the path's room: every call walks each folder
    // of the path, and a short form that can be used fits there. An answer
    // of the room or more is the room the short form would need, terminator
    // included: more than the path has. 0 (no such directory, for one)
    // leaves the directory part long.
    char16_t* short_form = static_cast<char16_t*>(crt_malloc(static_cast<size_t>(room) * sizeof(char16_t)));
    if (!short_form) abort_run();
    uint32_t length = os_get_short_path_name(path, short_form, room);
    if (length >= room) abort_run();
    if (length != 0) copy_bounded(path, short_form, room);
    crt_free(short_form);

    if (file_name) {
        append_unit_bounded(path, u'\\', room);
        append_bounded(path, file_name, room);
        crt_free(file_name);
    }
}

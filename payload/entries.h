// The entry loop's records: each entry's name, and the path it is written to.
#pragma once

// Reads the next entry's name into entry_name, a unit at a time, and forms
// output_path from target_dir, '\' and the name; the first entry's path also
// becomes main_entry_path, and `first` tells that it is the first. Answers
// false at the end marker. A name or path that does not fit is the Abort:
// nothing is stored past a buffer. A name that would lead elsewhere than to
// a file below target_dir (check_archive_name_units), and a program's name
// of another length than its record's (or none at all, before the end
// marker), is the Decode failure.
bool begin_next_entry(bool* first);

// The world's names as its file calls meet them: what a given path names,
// names compared as Windows compares them, which names are taken, what lies
// below a directory, and what the open handles hold. Drive roots ("C:")
// always exist. For the fake's own implementation files; the world's lock is
// held throughout.
#pragma once

#include <cstdint>  // uint32_t
#include <string>

#include "platform/fake/fake_world.h"

// The path without its last component; empty for a single component.
std::u16string fake_parent_of(const std::u16string& path);
bool fake_is_root(const std::u16string& path);
bool fake_directory_exists(const std::u16string& path);
// Equal without regard to letter case.
bool fake_same_name(const std::u16string& a, const std::u16string& b);
// Whether `path` lies strictly below `root`.
bool fake_below(const std::u16string& path, const std::u16string& root);
// Whether `path` is `root` or lies below it.
bool fake_at_or_below(const std::u16string& path, const std::u16string& root);
// The entry a path given to the system names: its plain form, every link
// above its last component followed.
std::u16string fake_resolved(const char16_t* given);
// A directory, file or link stands at the name.
bool fake_name_taken(const std::u16string& name);
// An entry's attributes as the system reports them, the entry itself (not
// what a link leads to); os_invalid_file_attributes when there is none.
uint32_t fake_attributes_of(const std::u16string& name);
// Whether the directory holds anything, the names its listing adds included.
bool fake_has_entries(const std::u16string& dir);
// Makes the directory when its name is free and its parent exists; false
// with the last error otherwise.
bool fake_make_directory(const std::u16string& name);
// Sets the attributes beyond an entry's kind (read-only, hidden); the kind
// bits given with them are dropped.
void fake_keep_attributes(const std::u16string& name, uint32_t attributes);
// Removes the entry whose deletion an open entry handle marked, as the
// handle closes.
void fake_erase_entry(const std::u16string& name);

// Whether a handle of this process has the file open: the launcher opens its
// files without delete sharing.
bool fake_open_here(const std::u16string& name);
// Whether an open of the file with `access` and `share` meets an open of it
// here or in another process in a way that their sharing modes forbid.
bool fake_open_conflicts(const std::u16string& name, uint32_t access, uint32_t share);
// Whether an open entry handle, which shares no delete, stands at `path` or
// below it: the name can be neither renamed nor removed.
bool fake_entry_pinned(const std::u16string& path);
// The final path of what a handle has open: as final_paths gives it, else
// "\\?\" and its name.
std::u16string fake_final_path(const std::u16string& name);

// The entries of a container in name order that lie below `dir`: exactly
// those from dir + '\\' up to dir + ']', as ']' follows '\\' and the order
// folds only letters.
template <typename container_type>
auto fake_entries_below(const container_type& entries, const std::u16string& dir) {
    return std::make_pair(entries.lower_bound(dir + u"\\"), entries.lower_bound(dir + u"]"));
}

/*
 * Lists an archive by turning each entry record that read_archive hands on into a UTF-8 name and
 * size for the caller, adding it to the running totals.
 */
#include "archive/archive_list.h"

#include "archive/unicode.h"

namespace tovras {

archive_visitor listing_visitor(const entry_visitor& on_entry, archive_totals& totals) {
    archive_visitor visitor;
    visitor.on_entry = [&on_entry, &totals](uint64_t, const std::u16string& name, uint64_t entry_size) {
        on_entry(utf16_to_utf8(name), entry_size);
        ++totals.files;
        totals.bytes += entry_size;
        return archive_error{};
    };
    return visitor;
}

archive_error list_archive(const resource_reader& read, uint64_t size, const entry_visitor& on_entry,
                           archive_totals& totals) {
    // Cleared before the read, so after a failure the totals count just the entries met before the
    // fault.
    totals = archive_totals{};
    totals.archive_bytes = size;
    return read_archive(read, size, listing_visitor(on_entry, totals));
}

}  // namespace tovras

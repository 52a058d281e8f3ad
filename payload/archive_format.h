// The archive resource, byte by byte: the one definition of its layout that
// the launcher, the writer, the listing and the tests all include. It
// includes nothing of the project, so that the host tools may take it alone.
//
//   "JOR" | one zstd frame of entry records | trailer
//
// Decompressed, the frame is a run of entry records (the name in UTF-16LE
// units with a zero unit after it, an unsigned 64-bit little-endian size,
// the content) closed by the end marker, an empty name. The trailer is 7
// zero bytes and then the resource's size minus 8, unsigned 64-bit
// little-endian; the launcher never reads it. Beside the archive lies its
// seal, and below are the rules every name obeys.
#pragma once

#include <cstdint>           // uint8_t, uint32_t, uint64_t
#include <initializer_list>  // the device names

// The resource: type RT_RCDATA, this integer id, language neutral.
inline constexpr uint32_t archive_resource_id = 27;
inline constexpr uint32_t archive_resource_type = 10;  // RT_RCDATA

inline constexpr char archive_signature[] = "JOR";
inline constexpr uint32_t archive_signature_size = 3;

// The frame: the zstd magic number, a header descriptor without content
// size, checksum or dictionary, and a window of 2^27 bytes; a reader refuses
// a larger window. The writer compresses it in jobs whose size follows the
// content's total alone (an eighth of it as a power of two, 512 KiB to 32
// MiB, each job reading the four jobs' worth before it, at most 32 MiB), so
// the same entries give the same bytes for any thread count.
inline constexpr uint8_t archive_frame_header[] = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x88};
inline constexpr uint32_t archive_frame_header_size = sizeof archive_frame_header;
inline constexpr uint32_t archive_window_log = 27;
// The largest block's decompressed size.
inline constexpr uint32_t archive_block_size_max = 131072;

// A name's longest length in UTF-16 units, without its terminating zero unit.
inline constexpr uint32_t archive_name_max_units = 1023;
// The end marker: one zero unit where the next name would begin.
inline constexpr uint32_t archive_end_marker_size = 2;
inline constexpr uint32_t archive_size_field_size = 8;

// The trailer: archive_trailer_zeros zero bytes, then the 64-bit value.
inline constexpr uint32_t archive_trailer_size = 15;
inline constexpr uint32_t archive_trailer_zeros = 7;

// Answers the unsigned little-endian value of the `count` bytes at `bytes`
// (at most 8): every field of the format is stored so.
constexpr uint64_t archive_load_le(const uint8_t* bytes, uint32_t count) {
    uint64_t value = 0;
    for (uint32_t i = count; i-- > 0;) value = value << 8 | bytes[i];
    return value;
}

// Stores the low `count` bytes of `value` (at most 8) at `bytes`, little-endian.
constexpr void archive_store_le(uint8_t* bytes, uint64_t value, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The seal: a resource of its own beside the archive (type RT_RCDATA, this
// id, language neutral), written by the packer and never read as part of
// the archive, whose layout it leaves unchanged. It proves that what the
// archive decodes to is what was packed: the decoded stream, from the first
// record's first byte to the end marker's last, has this length and hash.
// Little-endian like the rest:
//
//   offset  size  field
//   0       4     tag "TVSL"
//   4       2     format version, 1
//   6       2     mode: 0, a new directory for every run; 1, one folder
//                 per version, kept between runs (the cache record below
//                 says where); others are refused
//   8       8     the decoded stream's length in bytes
//   16      8     its XXH64, seed 0
//   24      16    the content key: its XXH3-128, seed 0, in xxHash's
//                 canonical form (big-endian, high half first)
//
// A seal of any other size, tag, version or mode is refused, as a stream
// that decodes to other bytes is.
inline constexpr uint32_t seal_resource_id = 28;
inline constexpr char seal_tag[] = "TVSL";
inline constexpr uint32_t seal_tag_size = 4;
inline constexpr uint32_t seal_version_offset = 4;
inline constexpr uint16_t seal_version = 1;
inline constexpr uint32_t seal_mode_offset = 6;
inline constexpr uint16_t seal_mode_per_run = 0;
inline constexpr uint16_t seal_mode_cache = 1;
inline constexpr uint32_t seal_length_offset = 8;
inline constexpr uint32_t seal_hash_offset = 16;
inline constexpr uint32_t seal_key_offset = 24;
inline constexpr uint32_t seal_key_size = 16;
inline constexpr uint32_t seal_size = 40;

// The cache record: beside the seal of a cache-mode image (type RT_RCDATA,
// this id, language neutral), what the launcher needs before it decodes
// anything. Little-endian:
//
//   offset  size  field
//   0       4     tag "TVCR"
//   4       2     format version, 1
//   6       2     the longest entry name, in UTF-16 units
//   8       2     the main library's name, in UTF-16 units
//   10      2     N, the application's folder name, in UTF-16 units
//   12      2N    that name, UTF-16LE, a plain file name (cache_name_plain)
//
// A record of any other size, tag or version, or with a name that is not
// plain, is refused as a seal of another form is; so is a cache-mode seal
// without a record.
inline constexpr uint32_t cache_record_resource_id = 29;
inline constexpr char cache_record_tag[] = "TVCR";
inline constexpr uint32_t cache_record_tag_size = 4;
inline constexpr uint32_t cache_record_version_offset = 4;
inline constexpr uint16_t cache_record_version = 1;
inline constexpr uint32_t cache_record_longest_offset = 6;
inline constexpr uint32_t cache_record_main_offset = 8;
inline constexpr uint32_t cache_record_name_units_offset = 10;
inline constexpr uint32_t cache_record_name_offset = 12;
// A component's longest name on NTFS.
inline constexpr uint32_t cache_name_max_units = 255;

// The program record: beside the seal of an image whose first entry is a
// program (an executable that the launcher starts in a process of its own)
// rather than a library that it loads and calls (type RT_RCDATA, this id,
// language neutral). An image without one runs its first entry as a
// library, as every image did before the record. Little-endian:
//
//   offset  size  field
//   0       4     tag "TVPG"
//   4       2     format version, 1
//   6       2     the program's name (the first entry's), in UTF-16 units
//
// A record of any other size, tag or version, or with a length of 0 or
// above archive_name_max_units, is refused as a seal of another form is.
// The length lets a run judge the program's command line before it
// decodes anything.
inline constexpr uint32_t program_record_resource_id = 30;
inline constexpr char program_record_tag[] = "TVPG";
inline constexpr uint32_t program_record_tag_size = 4;
inline constexpr uint32_t program_record_version_offset = 4;
inline constexpr uint16_t program_record_version = 1;
inline constexpr uint32_t program_record_name_units_offset = 6;
inline constexpr uint32_t program_record_size = 8;

// Names that would lead elsewhere than to a file below the unpack directory
// once Win32 has parsed them: the one rule of what the launcher joins to its
// directory, which the host tools' name rules use as well. Windows takes
// "/" for a separator (and then drops the extended-length form), ":" for a
// drive or a stream, "." and ".." for the folder and its parent, a device
// name for the device whatever the folder and extension ("NUL.txt", "nul
// .tar"), and drops a component's trailing dots and spaces. Names that are
// merely unusual pass.
enum class archive_name_fault : uint8_t {
    none,
    empty,
    leading_separator,   // "\x" or "/x"
    trailing_separator,  // "x\" or "x/"
    empty_component,     // "a\\x"
    dot_component,       // "a\.\x"
    dot_dot_component,   // "a\..\x"
    drive,               // "C:\x", "C:x"
    colon,               // "a.txt:stream"
    trailing_dot,        // "lib.\x"
    trailing_space,      // "x "
    device,              // "lib\COM1", "nul.txt"
    slash,               // "a/b": checked last, after every component's rules
};

// A fault and the component it lies in, [start, end) of the name's units.
struct archive_name_check {
    archive_name_fault fault = archive_name_fault::none;
    uint32_t start = 0, end = 0;
};

// Answers whether the `count` units at `stem` (a component up to its first
// dot, trailing spaces dropped) name a device: CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, and COM or LPT with a digit or a superscript 1, 2 or 3; ASCII
// letters in either case.
constexpr bool archive_device_stem(const char16_t* stem, uint32_t count) {
    auto upper = [](char16_t unit) { return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit; };
    auto is = [&](const char* device) {
        uint32_t i = 0;
        for (; device[i] != 0; ++i)
            if (i == count || upper(stem[i]) != static_cast<char16_t>(device[i])) return false;
        return i == count;
    };
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (is(device)) return true;
    if (count != 4) return false;
    const bool com = upper(stem[0]) == u'C' && upper(stem[1]) == u'O' && upper(stem[2]) == u'M';
    const bool lpt = upper(stem[0]) == u'L' && upper(stem[1]) == u'P' && upper(stem[2]) == u'T';
    const char16_t digit = stem[3];
    return (com || lpt) && ((digit >= u'0' && digit <= u'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3);
}

// The rules of one component (no separator in it): empty, ".", "..", a
// drive, a ":", a trailing dot or space, a device name.
constexpr archive_name_fault archive_component_fault(const char16_t* component, uint32_t count) {
    if (count == 0) return archive_name_fault::empty_component;
    if (count == 1 && component[0] == u'.') return archive_name_fault::dot_component;
    if (count == 2 && component[0] == u'.' && component[1] == u'.') return archive_name_fault::dot_dot_component;
    if (count >= 2 && component[1] == u':') return archive_name_fault::drive;
    for (uint32_t i = 0; i < count; ++i)
        if (component[i] == u':') return archive_name_fault::colon;
    if (component[count - 1] == u'.') return archive_name_fault::trailing_dot;
    if (component[count - 1] == u' ') return archive_name_fault::trailing_space;
    uint32_t stem = 0;
    while (stem < count && component[stem] != u'.') ++stem;
    while (stem > 0 && component[stem - 1] == u' ') --stem;
    if (archive_device_stem(component, stem)) return archive_name_fault::device;
    return archive_name_fault::none;
}

// Checks the `count` units of a name, split at "\" and "/" alike: the first
// component that breaks a rule, then any "/" at all.
constexpr archive_name_check check_archive_name_units(const char16_t* name, uint32_t count) {
    auto separator = [](char16_t unit) { return unit == u'\\' || unit == u'/'; };
    if (count == 0) return {archive_name_fault::empty, 0, 0};
    if (separator(name[0])) return {archive_name_fault::leading_separator, 0, 0};
    if (separator(name[count - 1])) return {archive_name_fault::trailing_separator, count, count};
    bool slash = false;
    for (uint32_t start = 0;;) {
        uint32_t end = start;
        while (end < count && !separator(name[end])) ++end;
        const archive_name_fault fault = archive_component_fault(name + start, end - start);
        if (fault != archive_name_fault::none) return {fault, start, end};
        if (end == count) break;
        slash = slash || name[end] == u'/';
        start = end + 1;
    }
    if (slash) return {archive_name_fault::slash, 0, count};
    return {};
}

// Answers whether the `count` units at `name` are a plain Windows file
// name, fit for the cache's folder of an application: 1 to 255 units, no
// control character, none of \ / : * ? " < > |, and no component fault
// (".", "..", a trailing dot or space, a device name).
constexpr bool cache_name_plain(const char16_t* name, uint32_t count) {
    if (count == 0 || count > cache_name_max_units) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const char16_t unit = name[i];
        if (unit < 0x20) return false;
        for (char16_t banned : {u'\\', u'/', u':', u'*', u'?', u'"', u'<', u'>', u'|'})
            if (unit == banned) return false;
    }
    return archive_component_fault(name, count) == archive_name_fault::none;
}

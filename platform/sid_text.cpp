/*
 * Turns a binary SID into its "S-1-..." text with plain byte work and no system call. sid_text
 * checks the revision and the subauthority count first, then sends each unit through one
 * sid_writer. The writer bounds the output and remembers an overflow, so the steps in between need
 * no checks and the fit is judged once at the end.
 */
#include "platform/sid_text.h"

constexpr uint32_t sid_revision = 1;
constexpr uint32_t sid_max_sub_authorities = 15;

struct sid_writer {
    char16_t* text;
    uint32_t capacity;
    uint32_t used;
    bool fits;
};

static void put(sid_writer* writer, char16_t unit) {
    // One unit stays reserved for the terminator: with a capacity of 5, a fifth unit is refused
    // because 4 + 1 >= 5.
    if (writer->used + 1 >= writer->capacity) {
        writer->fits = false;
        return;
    }
    writer->text[writer->used++] = unit;
    writer->text[writer->used] = 0;
}

static void put_decimal(sid_writer* writer, uint64_t value) {
    // The largest 64-bit value has 20 decimal digits.
    char16_t digits[20];
    uint32_t count = 0;
    // Digits come out lowest first and are put in reverse; the body runs once even for 0, which
    // gives "0".
    do {
        digits[count++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count != 0) put(writer, digits[--count]);
}

bool sid_text(const os_sid* sid, char16_t* text, uint32_t capacity) {
    if (capacity == 0) return false;
    text[0] = 0;
    const uint8_t* bytes = sid->bytes;
    uint32_t count = bytes[1];
    if (bytes[0] != sid_revision || count > sid_max_sub_authorities) return false;
    sid_writer writer = {text, capacity, 0, true};
    put(&writer, u'S');
    put(&writer, u'-');
    put_decimal(&writer, sid_revision);
    put(&writer, u'-');
    // The authority is big-endian, the subauthorities little-endian.
    uint64_t authority = 0;
    for (uint32_t i = 2; i < 8; ++i) authority = authority << 8 | bytes[i];
    if (authority >> 32 == 0) {
        put_decimal(&writer, authority);
    } else {
        constexpr char16_t hex[] = u"0123456789ABCDEF";
        put(&writer, u'0');
        put(&writer, u'x');
        for (int shift = 44; shift >= 0; shift -= 4) put(&writer, hex[(authority >> shift) & 0xF]);
    }
    for (uint32_t i = 0; i < count; ++i) {
        // With at most 15 subauthorities the last one ends at byte 8 + 60 = 68, which is exactly
        // os_sid_capacity.
        const uint8_t* part = bytes + 8 + 4 * i;
        put(&writer, u'-');
        put_decimal(&writer, static_cast<uint32_t>(part[0]) | static_cast<uint32_t>(part[1]) << 8 |
                                 static_cast<uint32_t>(part[2]) << 16 | static_cast<uint32_t>(part[3]) << 24);
    }
    if (!writer.fits) text[0] = 0;
    return writer.fits;
}

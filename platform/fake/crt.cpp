// The fake world: the C runtime. Exits throw fake_exit, the standard
// streams are the world's texts, the heap's blocks are counted, and the
// wide-text helpers behave as msvcrt's in the classic locale.
#include "platform/crt.h"

#include <cstdio>   // snprintf
#include <cstdlib>  // malloc, free
#include <cstring>  // memcpy

#include "platform/fake/fake_world.h"

int32_t crt_argc() {
    std::lock_guard guard(fake_lock());
    return static_cast<int32_t>(world().arguments.size());
}

char16_t** crt_argv() {
    std::lock_guard guard(fake_lock());
    return world().argv.data();
}

void crt_exit(int32_t status) {
    fake_enter("exit", std::to_string(status));
    throw fake_exit{status, false};
}

void crt_quick_exit(int32_t status) {
    fake_enter("_exit", std::to_string(status));
    throw fake_exit{status, true};
}

void crt_write_stdout(const char* text, size_t size) {
    std::lock_guard guard(fake_lock());
    world().stdout_text.append(text, size);
}

void crt_write_stderr(const char* text, size_t size) {
    std::lock_guard guard(fake_lock());
    world().stderr_text.append(text, size);
}

void* crt_malloc(size_t size) {
    if (fake_enter("malloc", std::to_string(size))) return nullptr;
    std::lock_guard guard(fake_lock());
    void* block = std::malloc(size ? size : 1);
    ++world().heap_blocks;
    world().heap.insert(block);
    return block;
}

void crt_free(void* block) {
    if (!block) return;
    fake_enter("free", "");
    std::lock_guard guard(fake_lock());
    if (world().heap.erase(block) == 0) return;  // freed already by a reset that a test made under a live state
    --world().heap_blocks;
    std::free(block);
}

char16_t* crt_wcsdup(const char16_t* text) {
    std::u16string copy(text);
    if (fake_enter("_wcsdup", utf8(copy))) return nullptr;
    std::lock_guard guard(fake_lock());
    char16_t* block = static_cast<char16_t*>(std::malloc((copy.size() + 1) * sizeof(char16_t)));
    std::memcpy(block, copy.c_str(), (copy.size() + 1) * sizeof(char16_t));
    ++world().heap_blocks;
    world().heap.insert(block);
    return block;
}

int crt_get_errno() {
    std::lock_guard guard(fake_lock());
    return world().crt_errno;
}

void crt_set_errno(int value) {
    std::lock_guard guard(fake_lock());
    world().crt_errno = value;
}

static bool is_space(char16_t unit) { return unit == u' ' || (unit >= u'\t' && unit <= u'\r'); }

// msvcrt's wcstoul: 32-bit unsigned long, '-' negates modulo 2^32, ERANGE on overflow.
uint32_t crt_wcstoul(const char16_t* text, const char16_t** end, int base) {
    const char16_t* p = text;
    while (is_space(*p)) ++p;
    bool negative = false;
    if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
    const char16_t* digits = p;
    uint64_t value = 0;
    bool overflow = false;
    for (; *p; ++p) {
        int digit;
        if (*p >= u'0' && *p <= u'9') digit = *p - u'0';
        else if (*p >= u'a' && *p <= u'z') digit = *p - u'a' + 10;
        else if (*p >= u'A' && *p <= u'Z') digit = *p - u'A' + 10;
        else break;
        if (digit >= base) break;
        value = value * base + digit;
        if (value > 0xFFFFFFFFu) {
            overflow = true;
            value = 0xFFFFFFFFu;
        }
    }
    if (p == digits) {
        *end = text;  // no digits: the stop is the start
        return 0;
    }
    *end = p;
    if (overflow) {
        crt_set_errno(crt_erange);
        return 0xFFFFFFFFu;
    }
    return negative ? static_cast<uint32_t>(0 - value) : static_cast<uint32_t>(value);
}

// The classic locale: every byte becomes the unit of the same value.
size_t crt_mbstowcs(char16_t* output, const char* text, size_t room) {
    if (fake_enter("mbstowcs", fake_hex(static_cast<unsigned char>(text[0])))) return static_cast<size_t>(-1);
    size_t n = 0;
    for (; text[n] && n < room; ++n) output[n] = static_cast<unsigned char>(text[n]);
    if (n < room) output[n] = 0;
    return n;
}

bool crt_iswdigit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }

int crt_wcsicmp(const char16_t* a, const char16_t* b) {
    for (;; ++a, ++b) {
        char16_t x = *a >= u'A' && *a <= u'Z' ? *a + 32 : *a;
        char16_t y = *b >= u'A' && *b <= u'Z' ? *b + 32 : *b;
        if (x != y || !x) return x - y;
    }
}

int crt_format_long(char* output, size_t room, int32_t value) {
    int written = std::snprintf(output, room, "%ld", static_cast<long>(value));
    return written >= 0 && static_cast<size_t>(written) < room ? written : -1;
}

int crt_format_long_long_wide(char16_t* output, size_t room, int64_t value) {
    char narrow[32];
    int written = std::snprintf(narrow, sizeof narrow, "%lld", static_cast<long long>(value));
    if (written < 0 || static_cast<size_t>(written) >= room) return -1;
    for (int i = 0; i <= written; ++i) output[i] = static_cast<unsigned char>(narrow[i]);
    return written;
}

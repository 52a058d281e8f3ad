// The fake world's core: the call record, scripted failures, handles, and
// the C runtime and system calls.
#include "platform/fake/fake_world.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/crt.h"
#include "platform/path_text.h"
#include "platform/system.h"

// Holds the state that the fake calls share and the machinery they run on. A fake call usually
// starts with fake_enter, which records and counts it and decides whether a scripted failure
// applies; then it takes fake_lock and works on world(). Tests prepare the world with reset_world,
// fail_call and the setters, and read the record back through calls_named. The last error lives
// outside the world, one per thread, so resetting the world clears it only for the thread that
// resets.
static thread_local uint32_t last_error;  // per thread, as on Windows

// Orders names without regard to ASCII case, so "ABC" and "abc" are the same key in a map that
// uses it. When one name is the start of the other, the shorter comes first.
bool fake_name_less::operator()(const std::u16string& a, const std::u16string& b) const {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        char16_t x = ascii_upper(a[i]), y = ascii_upper(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

fake_world& world() {
    static fake_world* the_world = new fake_world;  // never destroyed: handler threads may outlive main
    return *the_world;
}

// Recursive because helpers take it again while their callers hold it: reset_world calls
// set_arguments, and os_create_process calls fake_new_handle.
std::recursive_mutex& fake_lock() {
    static std::recursive_mutex* the_lock = new std::recursive_mutex;
    return *the_lock;
}

void reset_world() {
    std::lock_guard guard(fake_lock());
    // The blocks must be freed before the world is replaced, since the set that lists them goes
    // with it.
    for (void* block : world().heap) std::free(block);
    world() = fake_world{};
    last_error = 0;
    set_arguments({u"app"});
}

// `nth` counts the calls of that name since the last reset, not since this script was added. With
// nth 2 the first call passes and the second fails; the third fails only with from_then_on.
void fail_call(const std::string& call, int nth, uint32_t error, bool from_then_on) {
    std::lock_guard guard(fake_lock());
    world().failures.push_back({call, nth, error, from_then_on});
}

void set_arguments(const std::vector<std::u16string>& arguments) {
    fake_world& w = world();
    std::lock_guard guard(fake_lock());
    w.arguments = arguments;
    // argv points into the strings of w.arguments, so it is rebuilt whenever they are replaced.
    // The closing null is not part of crt_argc's count.
    w.argv.clear();
    for (std::u16string& argument : w.arguments) w.argv.push_back(argument.data());
    w.argv.push_back(nullptr);
}

void set_resource(const std::string& bytes) {
    std::lock_guard guard(fake_lock());
    world().has_resource = true;
    world().resource = bytes;
}

void set_seal(const std::string& bytes) {
    std::lock_guard guard(fake_lock());
    world().has_seal = true;
    world().seal = bytes;
}

// The opening parenthesis belongs to the match, so asking for "exit" does not find
// "exit_other(...)", and "_exit" is not found either.
std::vector<std::string> calls_named(const std::string& call) {
    std::lock_guard guard(fake_lock());
    std::vector<std::string> found;
    for (const std::string& entry : world().calls)
        if (entry.compare(0, call.size() + 1, call + "(") == 0) found.push_back(entry);
    return found;
}

// Joins surrogate pairs before encoding: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
// written as F0 9F 98 80. An unpaired surrogate is kept and written as three bytes like any other
// unit of that size.
std::string utf8(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Expects well-formed UTF-8 and does not check it. The lead byte gives the first bits and the
// number of bytes to follow: E2 82 AC starts with 2, becomes 0x82, then 0x20AC. A sequence cut off
// by the end of the text yields the bits read so far.
std::u16string utf16(std::string_view text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char b = text[i];
        uint32_t c;
        int extra;
        if (b < 0x80) { c = b; extra = 0; }
        else if (b >= 0xF0) { c = b & 0x07; extra = 3; }
        else if (b >= 0xE0) { c = b & 0x0F; extra = 2; }
        else { c = b & 0x1F; extra = 1; }
        ++i;
        for (int k = 0; k < extra && i < text.size(); ++k, ++i) c = c << 6 | (text[i] & 0x3F);
        // Values beyond one unit are split: 0x1F600 less 0x10000 is 0xF600, giving D83D and DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string fake_hex(uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// True means that the caller must fail now; the last error is already set. Recording and counting
// come first, so failed calls also appear in the record. Without a matching script the last error
// keeps its old value.
bool fake_enter(const char* call, const std::string& arguments) {
    fake_world& w = world();
    std::lock_guard guard(fake_lock());
    w.calls.push_back(std::string(call) + "(" + arguments + ")");
    int n = ++w.call_counts[call];
    // The first matching script wins, in the order in which they were added.
    for (const fake_failure& failure : w.failures) {
        if (failure.call == call && (n == failure.nth || (failure.from_then_on && n > failure.nth))) {
            last_error = failure.error;
            return true;
        }
    }
    return false;
}

void fake_set_last_error(uint32_t error) { last_error = error; }

os_handle fake_new_handle(fake_handle_kind kind, const std::u16string& path, uint32_t process_id) {
    fake_world& w = world();
    std::lock_guard guard(fake_lock());
    uintptr_t value = w.next_handle;
    w.next_handle += 4;
    w.handles[value] = {kind, path, process_id, false};
    return reinterpret_cast<os_handle>(value);
}

// Answers null for an unknown handle but still returns the record of a closed one, after counting
// the use and adding it to the call record. Callers test `closed` themselves and hold fake_lock
// while they use the pointer.
fake_handle_record* fake_use_handle(os_handle handle) {
    fake_world& w = world();
    std::lock_guard guard(fake_lock());
    auto found = w.handles.find(reinterpret_cast<uintptr_t>(handle));
    if (found == w.handles.end()) return nullptr;
    if (found->second.closed) {
        ++w.closed_handle_uses;
        w.calls.push_back("USE-OF-CLOSED-HANDLE(" + fake_hex(found->first) + ")");
    }
    return &found->second;
}

// ---------------------------------------------------------------- system

uint32_t os_get_last_error() { return last_error; }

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
    // A text scripted by the test takes precedence over the table, even for a code that the table
    // knows.
    if (scripted == world().message_texts.end() && found == texts.end()) {
        last_error = 317;  // ERROR_MR_MID_NOT_FOUND
        return 0;
    }
    const char* message = scripted != world().message_texts.end() ? scripted->second.c_str() : found->second;
    auto block = std::make_shared<std::string>(message);
    // The world keeps the block alive, so *text stays valid after the return although the caller
    // did not allocate it.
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

// Only recorded; no time passes, neither really nor in the world's clock.
void os_sleep(uint32_t milliseconds) { fake_enter("Sleep", std::to_string(milliseconds)); }

// ---------------------------------------------------------------- C runtime

int32_t crt_argc() {
    std::lock_guard guard(fake_lock());
    return static_cast<int32_t>(world().arguments.size());
}

// The array belongs to the world and is replaced by set_arguments and reset_world.
char16_t** crt_argv() {
    std::lock_guard guard(fake_lock());
    return world().argv.data();
}

// Leaves by an exception, so that control never returns to the caller and a test can catch the
// status. The second field is false here and true for crt_quick_exit, which tells the two ways out
// apart.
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
    // A request for 0 bytes gets one byte, so that null is not a possible answer to an empty
    // request.
    void* block = std::malloc(size ? size : 1);
    ++world().heap_blocks;
    world().heap.insert(block);
    return block;
}

// Null is ignored without a record. Other blocks must come from crt_malloc or crt_wcsdup, which
// list them in the heap set; a block not listed there is left alone.
void crt_free(void* block) {
    if (!block) return;
    fake_enter("free", "");
    std::lock_guard guard(fake_lock());
    if (world().heap.erase(block) == 0) return;  // freed already by a reset that a test made under a live state
    --world().heap_blocks;
    std::free(block);
}

// Scripted and counted under its own name, so failures set for "malloc" do not touch it. The block
// is released with crt_free like the others.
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
        // The value is held at the limit while the remaining digits are still consumed, so `end`
        // lands after the whole number. The product fits in 64 bits, and "4294967296" in base 10
        // overflows at its last digit.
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
    // Overflow wins over the sign. Errno is set only here and never cleared, so a caller that
    // relies on it must clear it beforehand.
    if (overflow) {
        crt_set_errno(crt_erange);
        return 0xFFFFFFFFu;
    }
    // "-1" gives 0 - 1 in 64 bits, whose low 32 bits are 0xFFFFFFFF.
    return negative ? static_cast<uint32_t>(0 - value) : static_cast<uint32_t>(value);
}

// The classic locale: every byte becomes the unit of the same value.
size_t crt_mbstowcs(char16_t* output, const char* text, size_t room) {
    if (fake_enter("mbstowcs", fake_hex(static_cast<unsigned char>(text[0])))) return static_cast<size_t>(-1);
    size_t n = 0;
    for (; text[n] && n < room; ++n) output[n] = static_cast<unsigned char>(text[n]);
    // When the text fills the room exactly, no terminator is written; an answer equal to `room`
    // tells the caller so.
    if (n < room) output[n] = 0;
    return n;
}

bool crt_iswdigit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }

// Folds only A to Z. The loop stops at the first difference or at a shared terminator, so "B"
// against "a" gives 98 - 97 = 1.
int crt_wcsicmp(const char16_t* a, const char16_t* b) {
    for (;; ++a, ++b) {
        char16_t x = *a >= u'A' && *a <= u'Z' ? *a + 32 : *a;
        char16_t y = *b >= u'A' && *b <= u'Z' ? *b + 32 : *b;
        if (x != y || !x) return x - y;
    }
}

int crt_format_long(char* output, size_t room, int32_t value) {
    int written = std::snprintf(output, room, "%ld", static_cast<long>(value));
    // snprintf answers the length it wanted, so 1234 with room 4 gives 4, which leaves no place
    // for the terminator and becomes -1.
    return written >= 0 && static_cast<size_t>(written) < room ? written : -1;
}

int crt_format_long_long_wide(char16_t* output, size_t room, int64_t value) {
    char narrow[32];
    int written = std::snprintf(narrow, sizeof narrow, "%lld", static_cast<long long>(value));
    // Tested before copying, so `output` is untouched on failure; the loop then runs to `written`
    // inclusive to carry the terminator over.
    if (written < 0 || static_cast<size_t>(written) >= room) return -1;
    for (int i = 0; i <= written; ++i) output[i] = static_cast<unsigned char>(narrow[i]);
    return written;
}

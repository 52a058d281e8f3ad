// The fake world's core: the call record, scripted failures, the last
// error, handles, and the helpers that the fake's calls share.
#include "platform/fake/fake_world.h"

#include <cstdio>   // snprintf
#include <cstdlib>  // free
#include <cstring>  // memcpy, memset, strnlen

// Holds the state that the fake calls share and the machinery they run on. A fake call usually
// starts with fake_enter, which records and counts it and decides whether a scripted failure
// applies; then it takes fake_lock and works on world(). Tests prepare the world with reset_world,
// fail_call and the setters, and read the record back through calls_named. The last error lives
// outside the world, one per thread, so resetting the world clears it only for the thread that
// resets.
static thread_local uint32_t last_error;  // per thread, as on Windows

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

uint32_t fake_last_error() { return last_error; }

bool fake_refuse(uint32_t error) {
    last_error = error;
    return false;
}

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

fake_handle_record* fake_open_handle(os_handle handle, fake_handle_kind kind) {
    fake_handle_record* record = fake_use_handle(handle);
    if (!record || record->closed || record->kind != kind) {
        last_error = os_error_invalid_handle;
        return nullptr;
    }
    return record;
}

uint32_t fake_give_text(const std::u16string& text, char16_t* buffer, uint32_t room) {
    if (text.size() + 1 > room) return static_cast<uint32_t>(text.size() + 1);
    for (size_t i = 0; i < text.size(); ++i) buffer[i] = text[i];
    buffer[text.size()] = 0;
    return static_cast<uint32_t>(text.size());
}

void fake_give_sid(os_sid* sid, const std::string& text) {
    std::memset(sid->bytes, 0, sizeof sid->bytes);
    std::memcpy(sid->bytes, text.data(), text.size() < os_sid_capacity ? text.size() : os_sid_capacity - 1);
}

std::string fake_sid_text(const os_sid* sid) {
    const char* text = reinterpret_cast<const char*>(sid->bytes);
    return std::string(text, strnlen(text, os_sid_capacity));
}

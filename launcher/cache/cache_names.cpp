#include "launcher/cache/cache_names.h"

#include "paths/bounded_text.h"
#include "platform/crt.h"

// Every name that the launcher makes in the application's folder, by its
// suffix; a suffix's length is the text's own.
struct name_rule {
    const char16_t* suffix;
    bool run_part;   // KEY '.' PID '.' TIME before the suffix, else KEY alone
    bool directory;  // what is made under the name: a folder, else a file
    cache_name_kind kind;
};

constexpr name_rule name_rules[] = {
    {u"", false, true, cache_name_kind::version},
    {cache_index_suffix, false, false, cache_name_kind::index},
    {cache_lock_suffix, false, false, cache_name_kind::lock},
    {cache_staging_suffix, true, true, cache_name_kind::staging},
    {cache_lock_suffix, true, false, cache_name_kind::staging_lock},
    {cache_aside_suffix, true, true, cache_name_kind::aside},
    {cache_aside_again_suffix, true, true, cache_name_kind::aside_again},
    {cache_new_index_suffix, true, false, cache_name_kind::new_index},
};

bool cache_run_stem(char16_t* stem, const char16_t* key, uint32_t process_id, uint64_t time) {
    uint32_t used = text_length(key);
    if (used > cache_key_units) return false;
    copy_bounded(stem, key, cache_run_stem_capacity);
    const int64_t numbers[] = {process_id, static_cast<int64_t>(time & INT64_MAX)};
    for (int64_t number : numbers) {
        stem[used++] = u'.';
        int written = crt_format_long_long_wide(stem + used, cache_run_stem_capacity - used, number);
        if (written < 0) return false;
        used += static_cast<uint32_t>(written);
    }
    return true;
}

// Whether the text begins with a key; it stops at the terminator of a shorter one.
static bool begins_with_key(const char16_t* name) {
    for (uint32_t i = 0; i < cache_key_units; ++i)
        if (!((name[i] >= u'0' && name[i] <= u'9') || (name[i] >= u'a' && name[i] <= u'f'))) return false;
    return true;
}

// Answers the text after '.' PID '.' TIME at the start of `text`, with the
// time; none when the text does not start with one.
static const char16_t* after_run_part(const char16_t* text, uint64_t* time) {
    uint64_t process_id = 0;
    const char16_t* after = *text == u'.' ? after_decimal(text + 1, cache_process_id_digits, &process_id) : nullptr;
    return after && *after == u'.' ? after_decimal(after + 1, cache_time_digits, time) : nullptr;
}

cache_name parse_cache_name(const char16_t* name, bool directory) {
    if (!begins_with_key(name)) return {cache_name_kind::none, 0, 0};
    const char16_t* after_key = name + cache_key_units;
    uint64_t time = 0;
    const char16_t* after_run = after_run_part(after_key, &time);
    for (const name_rule& rule : name_rules) {
        const char16_t* suffix = rule.run_part ? after_run : after_key;
        if (suffix && rule.directory == directory && texts_equal(suffix, rule.suffix))
            return {rule.kind, static_cast<uint32_t>(suffix - name), rule.run_part ? time : 0};
    }
    return {cache_name_kind::none, 0, 0};
}

// One row per option: its name, whether it takes a value, whether only a
// pack takes it, and what it sets. The checks between options, and of
// what is missing, follow the reading.
#include "packer/command/command_line.h"

#include <optional>  // std::optional
#include <set>       // std::set

#include "archive/unicode.h"
#include "payload/archive_format.h"

namespace tovras {

namespace {

// The command line as it is read: what the rows set beyond the request,
// and what is only judged at the end.
struct reading {
    explicit reading(command& into) : c(into) {}

    command& c;
    std::optional<std::string> dir, main, output;
    std::optional<std::string> list, verify, extract;
    bool help = false, version = false;
    std::string template_flag;         // "--console" or "--windowed", as first given
    std::set<std::string> given;       // the options given, by their long names
    bool other_than_reader = false;    // an option that --list, --verify and --extract do not take
    pack_error bad_value;              // the first value that cannot be taken
};

enum class option_form {
    flag,    // no value; given again, it says the same
    value,   // one value, given once
    values,  // repeatable, each value kept in order
};

struct option {
    const char* name;
    option_form form;
    bool pack_only;  // not taken by --list, --verify and --extract
    // Takes the option `name` with its `value` (none for a flag). A flag
    // fails only when it contradicts an earlier one; a value when it cannot
    // be taken.
    pack_error (*take)(reading& r, const std::string& name, const std::string& value);
    const char* alias = nullptr;  // the short form, taken as the whole argument
};

template <std::optional<std::string> reading::*field>
pack_error keep(reading& r, const std::string&, const std::string& value) {
    r.*field = value;
    return {};
}

template <std::optional<std::string> pack_request::*field>
pack_error request(reading& r, const std::string&, const std::string& value) {
    r.c.pack.*field = value;
    return {};
}

template <bool pack_request::*field>
pack_error request_flag(reading& r, const std::string&, const std::string&) {
    r.c.pack.*field = true;
    return {};
}

template <bool reading::*field>
pack_error keep_flag(reading& r, const std::string&, const std::string&) {
    r.*field = true;
    return {};
}

pack_error choose_template(reading& r, const std::string& name, const std::string&) {
    if (!r.template_flag.empty() && r.template_flag != name)
        return usage_error(r.template_flag + " and " + name + " ask for different templates: give one");
    r.template_flag = name;
    r.c.pack.choice = name == "--console" ? template_choice::console : template_choice::windowed;
    return {};
}

// Answers the whole number `text` when it lies from `low` to `high`, or none.
std::optional<unsigned> parse_number(const std::string& text, unsigned low, unsigned high) {
    if (text.empty() || text.size() > 6) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

pack_error take_level(reading& r, const std::string&, const std::string& value) {
    const auto level = parse_number(value, 1, 22);
    if (!level) return usage_error("--level takes a whole number from 1 to 22, not " + value);
    r.c.pack.level = static_cast<int>(*level);
    return {};
}

pack_error take_threads(reading& r, const std::string&, const std::string& value) {
    r.c.pack.threads = parse_number(value, 1, max_threads);
    if (!r.c.pack.threads)
        return usage_error("--threads takes a whole number from 1 to " + std::to_string(max_threads) + ", not " + value);
    return {};
}

pack_error take_exclude(reading& r, const std::string&, const std::string& value) {
    exclude_pattern pattern;
    if (pack_error error = parse_exclude_pattern(value, pattern)) return error;
    r.c.pack.excludes.push_back(std::move(pattern));
    return {};
}

pack_error take_dll_path(reading& r, const std::string&, const std::string& value) {
    r.c.pack.dll_paths.push_back(value);
    return {};
}

// Answers in `units` the version field `name`'s text `value`. Fails when
// it is not UTF-8, which the version information cannot hold.
pack_error version_text(const std::string& name, const std::string& value, std::optional<std::u16string>& units) {
    units.emplace();
    if (utf8_to_utf16(value, *units)) return {};
    units.reset();
    return usage_error(name + " takes UTF-8 text, not " + quote(value));
}

template <std::optional<std::u16string> version_options::*field>
pack_error version_field(reading& r, const std::string& name, const std::string& value) {
    return version_text(name, value, r.c.pack.version.*field);
}

pack_error take_product_version(reading& r, const std::string& name, const std::string& value) {
    r.c.pack.version.leading_product_version = leading_version(value);
    return version_text(name, value, r.c.pack.version.product_version);
}

pack_error take_file_version(reading& r, const std::string& name, const std::string& value) {
    std::optional<std::u16string> units;
    if (pack_error error = version_text(name, value, units)) return error;
    r.c.pack.version.file_version = parse_four_part_version(value);
    if (!r.c.pack.version.file_version)
        return usage_error("--file-version takes four whole numbers from 0 to 65535 as a.b.c.d, not " + value);
    return {};
}

pack_error take_cache_name(reading& r, const std::string&, const std::string& value) {
    std::u16string name;
    if (!utf8_to_utf16(value, name) || !cache_name_plain(name.data(), static_cast<uint32_t>(name.size())))
        return usage_error("--cache-name " + quote(value) + ": not a plain Windows file name");
    r.c.pack.cache_name = std::move(name);
    return {};
}


// In the order of the usage text.
const option options[] = {
    {"--main", option_form::value, true, keep<&reading::main>},
    {"--output", option_form::value, true, keep<&reading::output>},
    {"--console", option_form::flag, true, choose_template},
    {"--windowed", option_form::flag, true, choose_template},
    {"--launcher", option_form::value, true, request<&pack_request::launcher>},
    {"--level", option_form::value, true, take_level},
    {"--threads", option_form::value, true, take_threads},
    {"--icon", option_form::value, true, request<&pack_request::icon>},
    {"--exclude", option_form::values, true, take_exclude},
    {"--force", option_form::flag, true, request_flag<&pack_request::force>},
    {"--strict", option_form::flag, true, request_flag<&pack_request::strict>},
    {"--quiet", option_form::flag, true, request_flag<&pack_request::quiet>, "-q"},
    {"--dll-path", option_form::values, true, take_dll_path},
    {"--toolchain", option_form::value, true, request<&pack_request::toolchain>},
    {"--product-name", option_form::value, true, version_field<&version_options::product_name>},
    {"--product-version", option_form::value, true, take_product_version},
    {"--file-version", option_form::value, true, take_file_version},
    {"--file-description", option_form::value, true, version_field<&version_options::file_description>},
    {"--company", option_form::value, true, version_field<&version_options::company>},
    {"--copyright", option_form::value, true, version_field<&version_options::copyright>},
    {"--uac-admin", option_form::flag, true, request_flag<&pack_request::uac_admin>},
    {"--manifest", option_form::value, true, request<&pack_request::manifest>},
    {"--cache", option_form::flag, true, request_flag<&pack_request::cache>},
    {"--cache-name", option_form::value, true, take_cache_name},
    {"--list", option_form::value, false, keep<&reading::list>},
    {"--verify", option_form::value, false, keep<&reading::verify>},
    {"--extract", option_form::value, false, keep<&reading::extract>},
    {"--help", option_form::flag, false, keep_flag<&reading::help>, "-h"},
    {"--version", option_form::flag, false, keep_flag<&reading::version>},
};

// Answers the row of the option `name` (the argument `arg` up to any '='),
// or of the short form that is the whole `arg`; null for neither.
const option* find_option(const std::string& name, const std::string& arg) {
    for (const option& o : options)
        if (name == o.name || (o.alias != nullptr && arg == o.alias)) return &o;
    return nullptr;
}

// Reads every argument into `r`. Fails at the first that cannot be read;
// a value that cannot be taken is kept in r.bad_value instead.
pack_error read_arguments(const std::vector<std::string>& args, reading& r) {
    bool only_operands = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (only_operands || arg.size() < 2 || arg[0] != '-') {
            if (r.dir) return usage_error("more than one folder given (" + *r.dir + ", " + arg + ")");
            r.dir = arg;
            continue;
        }
        if (arg == "--") {
            only_operands = true;
            continue;
        }
        const std::string name = arg.substr(0, arg.find('='));
        const option* o = find_option(name, arg);
        if (o == nullptr) return usage_error("unknown option " + name);
        std::string value;
        if (o->form == option_form::flag) {
            if (name.size() < arg.size()) return usage_error(name + " takes no value");
        } else if (name.size() < arg.size()) {
            value = arg.substr(name.size() + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return usage_error(name + " needs a value");
        }
        if (!r.given.insert(o->name).second && o->form == option_form::value) return usage_error(name + " given twice");
        r.other_than_reader = r.other_than_reader || o->pack_only;
        if (pack_error error = o->take(r, o->name, value)) {
            if (o->form == option_form::flag) return error;
            if (!r.bad_value) r.bad_value = std::move(error);
        }
    }
    return {};
}

// Refuses options that contradict each other.
pack_error check_together(const reading& r) {
    auto given = [&r](const char* name) { return r.given.count(name) != 0; };
    // --launcher names the template itself, so a choice of template beside it would be ignored.
    if (given("--launcher") && !r.template_flag.empty())
        return usage_error("--launcher FILE names the template itself: give it without " + r.template_flag);
    // --uac-admin edits the manifest that --manifest replaces.
    if (given("--uac-admin") && given("--manifest"))
        return usage_error("--uac-admin sets the level in the template's manifest, which --manifest FILE replaces: "
                           "give requestedExecutionLevel level=\"requireAdministrator\" in FILE instead");
    if (given("--cache-name") && !given("--cache"))
        return usage_error("--cache-name NAME names the folder of the cache mode: give --cache too");
    // A process of the same user without elevation could plant a library in
    // the cache, so an elevated run never uses it.
    if (given("--cache") && given("--uac-admin"))
        return usage_error("--cache cannot be given with --uac-admin: an elevated run never uses the cache, in which "
                           "a process of the same user without elevation could plant a library");
    return {};
}

// Sets the command that `r` asks for: help, the version, a reader of one
// executable, or a pack, which needs its folder, --main and --output.
pack_error choose_command(const reading& r, command& c) {
    if (r.help || r.version) {
        c.kind = r.help ? command_kind::help : command_kind::version;
        return {};
    }
    if (int(r.list.has_value()) + int(r.verify.has_value()) + int(r.extract.has_value()) > 1)
        return usage_error("--list, --verify and --extract each read one executable: give one of them");
    if (r.list || r.verify) {
        const char* name = r.list ? "--list" : "--verify";
        if (r.other_than_reader || r.dir) return usage_error(std::string(name) + " takes no other options and no folder");
        c.kind = r.list ? command_kind::list : command_kind::verify;
        c.file = r.list ? *r.list : *r.verify;
        return {};
    }
    if (r.extract) {
        if (r.other_than_reader) return usage_error("--extract takes no other options, only the folder DIR");
        if (!r.dir) return usage_error("--extract needs the folder DIR to write into");
        c.kind = command_kind::extract;
        c.file = *r.extract;
        c.dir = *r.dir;
        return {};
    }
    if (!r.dir) return usage_error("missing the application folder DIR");
    if (!r.main) return usage_error("missing --main NAME");
    if (!r.output) return usage_error("missing --output FILE");
    if (r.bad_value) return r.bad_value;
    c.kind = command_kind::pack;
    c.pack.dir = *r.dir;
    c.pack.main = *r.main;
    c.pack.output = *r.output;
    return {};
}

}  // namespace

pack_error read_command_line(const std::vector<std::string>& args, command& c) {
    c = command{};
    reading r(c);
    if (pack_error error = read_arguments(args, r)) return error;
    if (pack_error error = check_together(r)) return error;
    return choose_command(r, c);
}

}  // namespace tovras

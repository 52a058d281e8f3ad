// A recursive-descent reader over the bytes, without recursion: open
// elements are a stack, so that nesting depth costs no stack frames. The
// text is first checked as UTF-8 and for the characters XML allows, so
// that the reader then works on ASCII syntax and takes every byte from
// 0x80 on as a name character.
#include "packer/carried/xml_check.h"

#include <cstdint>  // uint32_t
#include <set>      // std::set
#include <string>   // std::string, std::to_string

namespace tovras {

namespace {

const std::string xml_namespace = "http://www.w3.org/XML/1998/namespace";
const std::string xmlns_namespace = "http://www.w3.org/2000/xmlns/";

struct fault {
    size_t at;
    std::string what;
};

// Decodes the UTF-8 character at `at` into `c`; answers its length, 0 when
// it is not well-formed.
size_t decode_utf8(std::string_view t, size_t at, uint32_t& c) {
    const auto b0 = static_cast<unsigned char>(t[at]);
    if (b0 < 0x80) {
        c = b0;
        return 1;
    }
    size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
    if (n == 0 || b0 > 0xF4 || t.size() - at < n) return 0;
    c = b0 & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(t[at + i]);
        if ((b & 0xC0) != 0x80) return 0;
        c = c << 6 | (b & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return n;
}

// Answers whether `c` is a Char of XML 1.0.
bool is_char(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_name_start(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || u >= 0x80;
}

bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

std::string hex_text(uint32_t c) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), digits[c & 0xF]);
        c >>= 4;
    } while (c != 0);
    while (text.size() < 4) text.insert(text.begin(), '0');
    return "U+" + text;
}

class reader {
public:
    explicit reader(std::string_view text) : t(text) {}

    // Reads the whole document; answers false with its first fault kept.
    bool document(std::vector<xml_element>& elements);
    const fault& first_fault() const { return faults.front(); }

private:
    std::string_view t;
    size_t p = 0;
    std::vector<fault> faults;

    struct binding {
        std::string prefix, uri;
    };
    std::vector<binding> bindings;

    bool at_end() const { return p >= t.size(); }
    bool starts(std::string_view s) const { return t.substr(p, s.size()) == s; }
    bool fail(size_t at, std::string what) {
        faults.push_back({at, std::move(what)});
        return false;
    }
    bool skip_space() {
        const size_t from = p;
        while (!at_end() && is_space(t[p])) ++p;
        return p != from;
    }
    bool name(std::string& out, const char* what);
    bool reference(std::string& out);
    bool attribute_value(xml_attribute& a);
    bool comment();
    bool processing_instruction();
    bool declaration();
    bool misc();
    bool cdata();
    bool start_tag(std::vector<xml_element>& elements, std::vector<std::string>& open, bool& empty);
    bool end_tag(std::vector<std::string>& open);
    bool resolve(const std::string& qname, size_t at, bool attribute, std::string& local, std::string& uri);
    std::vector<size_t> marks;  // bindings.size() before each open element's declarations
};

bool reader::name(std::string& out, const char* what) {
    if (at_end() || !is_name_start(t[p])) return fail(p, std::string("expected ") + what);
    const size_t from = p;
    while (!at_end() && is_name_char(t[p])) ++p;
    out = std::string(t.substr(from, p - from));
    return true;
}

// Reads a reference after its '&' into `out` (UTF-8).
bool reader::reference(std::string& out) {
    const size_t at = p - 1;
    // A reference is short: looking further would make every bare '&' scan the rest of the text.
    const size_t end = t.substr(p, 34).find(';');
    if (end == std::string_view::npos) return fail(at, "an '&' that starts no reference (write &amp;)");
    const std::string_view body = t.substr(p, end);
    p += end + 1;
    if (body == "lt") out += '<';
    else if (body == "gt") out += '>';
    else if (body == "amp") out += '&';
    else if (body == "apos") out += '\'';
    else if (body == "quot") out += '"';
    else if (!body.empty() && body[0] == '#') {
        const bool hex = body.size() > 1 && body[1] == 'x';
        const std::string_view digits = body.substr(hex ? 2 : 1);
        uint32_t c = 0;
        bool good = !digits.empty() && digits.size() <= 8;
        for (char d : digits) {
            int v = d >= '0' && d <= '9' ? d - '0' : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                                                  : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1;
            if (v < 0) good = false;
            c = c * (hex ? 16 : 10) + static_cast<uint32_t>(v < 0 ? 0 : v);
        }
        if (!good || !is_char(c)) return fail(at, "the character reference &" + std::string(body) + "; names no character XML allows");
        if (c < 0x80) out += static_cast<char>(c);
        else if (c < 0x800) out += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
        else if (c < 0x10000)
            out += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
        else
            out += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
                    static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    } else {
        return fail(at, "the entity &" + std::string(body) + "; is not defined (only &lt; &gt; &amp; &apos; &quot;)");
    }
    return true;
}

bool reader::attribute_value(xml_attribute& a) {
    if (at_end() || (t[p] != '"' && t[p] != '\'')) return fail(p, "an attribute value must be in quotes");
    const char quote = t[p++];
    a.value_offset = p;
    while (true) {
        if (at_end()) return fail(a.value_offset - 1, "an attribute value without its closing quote");
        const char c = t[p];
        if (c == quote) break;
        if (c == '<') return fail(p, "a '<' inside an attribute value");
        ++p;
        if (c == '&') {
            if (!reference(a.value)) return false;
        } else {
            a.value += c;
        }
    }
    a.value_size = p - a.value_offset;
    ++p;
    return true;
}

bool reader::comment() {
    const size_t at = p;
    p += 4;  // "<!--"
    const size_t end = t.find("--", p);
    if (end == std::string_view::npos) return fail(at, "a comment without its closing -->");
    if (end + 2 >= t.size() || t[end + 2] != '>') return fail(end, "\"--\" inside a comment");
    p = end + 3;
    return true;
}

bool reader::processing_instruction() {
    const size_t at = p;
    p += 2;  // "<?"
    std::string target;
    if (!name(target, "the target of a processing instruction")) return false;
    std::string lower = target;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower == "xml") return fail(at, "an XML declaration that is not at the start of the document");
    if (!starts("?>") && !skip_space()) return fail(p, "a processing instruction's target must end with a space or ?>");
    const size_t end = t.find("?>", p);
    if (end == std::string_view::npos) return fail(at, "a processing instruction without its closing ?>");
    p = end + 2;
    return true;
}

// The XML declaration, at the very start.
bool reader::declaration() {
    const size_t at = p;
    p += 5;  // "<?xml"
    struct field {
        const char* name;
        bool required;
    };
    const field fields[] = {{"version", true}, {"encoding", false}, {"standalone", false}};
    for (const field& f : fields) {
        const size_t before = p;
        const bool space = skip_space();
        if (!space || !starts(f.name)) {
            if (f.required) return fail(at, "the XML declaration has no version");
            p = before;
            continue;
        }
        p += std::string_view(f.name).size();
        skip_space();
        if (at_end() || t[p] != '=') return fail(p, std::string("expected '=' after ") + f.name);
        ++p;
        skip_space();
        xml_attribute value;
        if (!attribute_value(value)) return false;
        const std::string& v = value.value;
        if (f.name == std::string_view("version") &&
            (v.size() < 3 || v.compare(0, 2, "1.") != 0 || v.find_first_not_of("0123456789", 2) != std::string::npos))
            return fail(value.value_offset, "the XML version " + v + " is not 1.x");
        if (f.name == std::string_view("encoding")) {
            std::string upper = v;
            for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
            if (upper != "UTF-8") return fail(value.value_offset, "declared as " + v + "; only UTF-8 is taken");
        }
        if (f.name == std::string_view("standalone") && v != "yes" && v != "no")
            return fail(value.value_offset, "standalone is yes or no, not " + v);
    }
    skip_space();
    if (!starts("?>")) return fail(p, "the XML declaration does not end with ?>");
    p += 2;
    return true;
}

// Reads one comment, processing instruction or run of space; answers
// false (without a fault) when none is next.
bool reader::misc() {
    if (skip_space()) return true;
    if (starts("<!--")) return comment();
    if (starts("<?")) return processing_instruction();
    return false;
}

bool reader::cdata() {
    const size_t at = p;
    const size_t end = t.find("]]>", p + 9);
    if (end == std::string_view::npos) return fail(at, "a CDATA section without its closing ]]>");
    p = end + 3;
    return true;
}

bool reader::resolve(const std::string& qname, size_t at, bool attribute, std::string& local, std::string& uri) {
    const size_t colon = qname.find(':');
    std::string prefix;
    local = qname;
    if (colon != std::string::npos) {
        prefix = qname.substr(0, colon);
        local = qname.substr(colon + 1);
        if (prefix.empty() || local.empty() || local.find(':') != std::string::npos)
            return fail(at, "the name " + qname + " is not a prefix and a local name");
    }
    uri.clear();
    if (prefix.empty() && attribute) return true;  // unprefixed attributes have no namespace
    if (prefix == "xml") {
        uri = xml_namespace;
        return true;
    }
    for (size_t i = bindings.size(); i-- > 0;)
        if (bindings[i].prefix == prefix) {
            uri = bindings[i].uri;
            if (!prefix.empty() && uri.empty()) break;
            return true;
        }
    if (prefix.empty()) return true;
    return fail(at, "the prefix " + prefix + " of " + qname + " is not declared");
}

bool reader::start_tag(std::vector<xml_element>& elements, std::vector<std::string>& open, bool& empty) {
    const size_t at = p;
    ++p;  // '<'
    xml_element e;
    std::set<std::string> names;  // of its attributes
    if (!name(e.name, "an element name after '<'")) return false;
    marks.push_back(bindings.size());
    while (true) {
        const bool space = skip_space();
        if (at_end()) return fail(at, "the start tag <" + e.name + " is not closed");
        if (t[p] == '>' || starts("/>")) break;
        if (!space) return fail(p, "attributes must be separated by space");
        xml_attribute a;
        const size_t attribute_at = p;
        if (!name(a.name, "an attribute name")) return false;
        skip_space();
        if (at_end() || t[p] != '=') return fail(p, "expected '=' after the attribute " + a.name);
        ++p;
        skip_space();
        if (!attribute_value(a)) return false;
        if (!names.insert(a.name).second)
            return fail(attribute_at, "the attribute " + a.name + " is given twice in <" + e.name + ">");
        if (a.name == "xmlns" || a.name.compare(0, 6, "xmlns:") == 0) {
            const std::string prefix = a.name == "xmlns" ? "" : a.name.substr(6);
            if (prefix == "xmlns" || (prefix == "xml" && a.value != xml_namespace) ||
                a.value == xmlns_namespace || (prefix != "xml" && a.value == xml_namespace))
                return fail(attribute_at, "the declaration " + a.name + " binds a reserved prefix or namespace");
            if (!prefix.empty() && a.value.empty()) return fail(attribute_at, "the prefix " + prefix + " is bound to no namespace");
            bindings.push_back({prefix, a.value});
        }
        e.attributes.push_back(std::move(a));
    }
    empty = t[p] == '/';
    p += empty ? 2 : 1;
    std::string uri;
    if (!resolve(e.name, at, false, e.local_name, e.namespace_uri)) return false;
    for (const xml_attribute& a : e.attributes) {
        std::string local;
        if (a.name != "xmlns" && a.name.compare(0, 6, "xmlns:") != 0 && !resolve(a.name, at, true, local, uri))
            return false;
    }
    e.depth = open.size();
    open.push_back(e.name);
    elements.push_back(std::move(e));
    if (empty) {
        open.pop_back();
        bindings.resize(marks.back());
        marks.pop_back();
    }
    return true;
}

bool reader::end_tag(std::vector<std::string>& open) {
    const size_t at = p;
    p += 2;  // "</"
    std::string closing;
    if (!name(closing, "an element name after '</'")) return false;
    skip_space();
    if (at_end() || t[p] != '>') return fail(at, "the end tag </" + closing + " is not closed");
    ++p;
    if (open.empty() || open.back() != closing)
        return fail(at, open.empty() ? "the end tag </" + closing + "> closes no element"
                                     : "the end tag </" + closing + "> does not close <" + open.back() + ">");
    open.pop_back();
    bindings.resize(marks.back());
    marks.pop_back();
    return true;
}

bool reader::document(std::vector<xml_element>& elements) {
    if (starts("\xEF\xBB\xBF")) p = 3;
    if (starts("<?xml") && p + 5 < t.size() && (is_space(t[p + 5]) || t[p + 5] == '?') && !declaration())
        return false;
    while (misc()) {}
    if (!faults.empty()) return false;
    if (starts("<!DOCTYPE")) return fail(p, "a DOCTYPE declaration, which a manifest does not take");
    if (at_end() || t[p] != '<' || starts("<!") || starts("</")) return fail(p, "no root element");

    std::vector<std::string> open;
    bool empty = false;
    if (!start_tag(elements, open, empty)) return false;
    while (!open.empty()) {
        if (at_end()) return fail(p, "the document ends inside <" + open.back() + ">");
        bool read = true;
        if (starts("</")) {
            read = end_tag(open);
        } else if (starts("<!--")) {
            read = comment();
        } else if (starts("<![CDATA[")) {
            read = cdata();
        } else if (starts("<?")) {
            read = processing_instruction();
        } else if (starts("<!")) {
            return fail(p, "a markup declaration inside an element");
        } else if (t[p] == '<') {
            read = start_tag(elements, open, empty);
        } else if (t[p] == '&') {
            ++p;
            std::string ignored;
            read = reference(ignored);
        } else if (starts("]]>")) {
            return fail(p, "\"]]>\" in text outside a CDATA section");
        } else {
            ++p;
        }
        if (!read) return false;
    }
    while (misc()) {}
    if (!faults.empty()) return false;
    if (!at_end()) return fail(p, "content after the root element");
    return true;
}

}  // namespace

bool check_xml(std::string_view text, std::vector<xml_element>& elements, std::string& why) {
    elements.clear();
    auto line_of = [&](size_t at) {
        size_t line = 1;
        for (size_t i = 0; i < at && i < text.size(); ++i) line += text[i] == '\n';
        return std::to_string(line);
    };
    if (text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'))) {
        why = "line 1: encoded as UTF-16; only UTF-8 is taken";
        return false;
    }
    for (size_t at = 0; at < text.size();) {
        uint32_t c = 0;
        const size_t n = decode_utf8(text, at, c);
        if (n == 0) {
            why = "line " + line_of(at) + ": bytes that are not UTF-8";
            return false;
        }
        if (!is_char(c)) {
            why = "line " + line_of(at) + ": the character " + hex_text(c) + ", which XML does not allow";
            return false;
        }
        at += n;
    }
    reader r(text);
    if (r.document(elements)) return true;
    why = "line " + line_of(r.first_fault().at) + ": " + r.first_fault().what;
    return false;
}

}  // namespace tovras

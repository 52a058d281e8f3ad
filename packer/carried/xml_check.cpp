// Expat reads the document: well-formedness, namespaces and line numbers.
// What a manifest needs beyond what expat refuses is checked in its
// handlers, which stop the parser: expat reads UTF-16 and whatever encoding
// a declaration names (none is passed to the parser, which would override
// the declaration), takes any version number, and takes a DOCTYPE.
#include "packer/carried/xml_check.h"

#include <expat.h>

#include <algorithm>  // std::min
#include <climits>    // INT_MAX
#include <memory>     // std::unique_ptr
#include <new>        // std::bad_alloc
#include <string>     // std::string, std::to_string

namespace tovras {

namespace {

// Expat names an element or attribute in a namespace "uri\nlocal\nprefix":
// a line feed is in no name, and a namespace's URI, an attribute value, has
// its line feeds made spaces.
constexpr char name_separator = '\n';

struct reading {
    XML_Parser parser = nullptr;
    std::string_view text;
    std::vector<xml_element>* elements = nullptr;
    size_t depth = 0;
    std::string fault;  // a refusal made here, which stopped the parser
};

void refuse(reading& r, const std::string& what) {
    if (!r.fault.empty()) return;
    r.fault = "line " + std::to_string(XML_GetCurrentLineNumber(r.parser)) + ": " + what;
    XML_StopParser(r.parser, XML_FALSE);
}

// Splits expat's name into the name as written, its local part and its namespace.
void split_name(std::string_view expat_name, std::string& written, std::string& local, std::string& uri) {
    const size_t first = expat_name.find(name_separator);
    if (first == std::string_view::npos) {
        written = local = std::string(expat_name);
        uri.clear();
        return;
    }
    uri = std::string(expat_name.substr(0, first));
    const size_t second = expat_name.find(name_separator, first + 1);
    local = std::string(expat_name.substr(first + 1, second - (first + 1)));
    written = second == std::string_view::npos ? local : std::string(expat_name.substr(second + 1)) + ":" + local;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Finds where the value of the attribute `name` is written in the start tag
// at `at` of `size` bytes, which expat has read as well-formed: the
// element's name, then attributes each a name, '=' and a quoted value,
// with space around them.
void locate_value(std::string_view text, size_t at, size_t size, std::string_view name, xml_attribute& a) {
    const std::string_view tag = text.substr(at, size);
    size_t p = 1;  // after '<'
    while (p < tag.size() && !is_space(tag[p]) && tag[p] != '/' && tag[p] != '>') ++p;
    while (true) {
        while (p < tag.size() && is_space(tag[p])) ++p;
        const size_t name_at = p;
        while (p < tag.size() && !is_space(tag[p]) && tag[p] != '=') ++p;
        const std::string_view written = tag.substr(name_at, p - name_at);
        const size_t open = tag.find_first_of("\"'", p);
        if (open == std::string_view::npos) return;
        const size_t close = tag.find(tag[open], open + 1);
        if (close == std::string_view::npos) return;
        if (written == name) {
            a.value_offset = at + open + 1;
            a.value_size = close - open - 1;
            return;
        }
        p = close + 1;
    }
}

void XMLCALL on_declaration(void* data, const XML_Char* version, const XML_Char* encoding, int) {
    reading& r = *static_cast<reading*>(data);
    const std::string v = version != nullptr ? version : "";
    if (v.size() < 3 || v.compare(0, 2, "1.") != 0 || v.find_first_not_of("0123456789", 2) != std::string::npos)
        return refuse(r, "the XML version " + v + " is not 1.x");
    if (encoding == nullptr) return;
    std::string upper = encoding;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (upper != "UTF-8") refuse(r, "declared as " + std::string(encoding) + "; only UTF-8 is taken");
}

void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    refuse(*static_cast<reading*>(data), "a DOCTYPE declaration, which a manifest does not take");
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    reading& r = *static_cast<reading*>(data);
    xml_element e;
    split_name(name, e.name, e.local_name, e.namespace_uri);
    e.depth = r.depth++;
    const auto at = static_cast<size_t>(XML_GetCurrentByteIndex(r.parser));
    const auto size = static_cast<size_t>(XML_GetCurrentByteCount(r.parser));
    for (size_t i = 0; attributes[i] != nullptr; i += 2) {
        xml_attribute a;
        std::string local, uri;
        split_name(attributes[i], a.name, local, uri);
        a.value = attributes[i + 1];
        locate_value(r.text, at, size, a.name, a);
        e.attributes.push_back(std::move(a));
    }
    r.elements->push_back(std::move(e));
}

void XMLCALL on_end(void* data, const XML_Char*) { --static_cast<reading*>(data)->depth; }

struct parser_free {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

}  // namespace

bool check_xml(std::string_view text, std::vector<xml_element>& elements, std::string& why) {
    elements.clear();
    // Expat takes a document that starts with a UTF-16 byte-order mark, or
    // with '<' and a zero byte, as UTF-16.
    const std::string_view start = text.substr(0, 2);
    if (start == "\xFF\xFE" || start == "\xFE\xFF" || start == std::string_view("<\0", 2) ||
        start == std::string_view("\0<", 2)) {
        why = "line 1: encoded as UTF-16; only UTF-8 is taken";
        return false;
    }
    const std::unique_ptr<XML_ParserStruct, parser_free> parser(XML_ParserCreateNS(nullptr, name_separator));
    if (parser == nullptr) throw std::bad_alloc();
    reading r;
    r.parser = parser.get();
    r.text = text;
    r.elements = &elements;
    XML_SetUserData(r.parser, &r);
    XML_SetReturnNSTriplet(r.parser, XML_TRUE);
    XML_SetXmlDeclHandler(r.parser, on_declaration);
    XML_SetStartDoctypeDeclHandler(r.parser, on_doctype);
    XML_SetElementHandler(r.parser, on_start, on_end);
    // In pieces that an int counts, the last one final.
    size_t done = 0;
    XML_Status status = XML_STATUS_OK;
    do {
        const size_t piece = std::min<size_t>(text.size() - done, INT_MAX);
        const bool last = done + piece == text.size();
        status = XML_Parse(r.parser, text.data() + done, static_cast<int>(piece), last ? XML_TRUE : XML_FALSE);
        done += piece;
    } while (status == XML_STATUS_OK && done < text.size());
    if (!r.fault.empty()) {
        why = r.fault;
        return false;
    }
    if (status != XML_STATUS_OK) {
        why = "line " + std::to_string(XML_GetCurrentLineNumber(r.parser)) + ": " +
              XML_ErrorString(XML_GetErrorCode(r.parser));
        return false;
    }
    return true;
}

}  // namespace tovras

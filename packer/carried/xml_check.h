// A strict check that a text is a well-formed XML 1.0 document with
// well-formed namespaces, read with expat, enough to refuse a manifest that
// Windows would not load, and the elements it holds for the checks made on
// them.
#pragma once

#include <cstddef>      // size_t
#include <string>       // std::string
#include <string_view>  // std::string_view
#include <vector>       // std::vector

namespace tovras {

struct xml_attribute {
    std::string name;          // as written, prefix included
    std::string value;         // references replaced, space normalized
    size_t value_offset = 0;   // of the value as written, between its quotes
    size_t value_size = 0;
};

struct xml_element {
    std::string name;          // as written, prefix included
    std::string local_name;    // without the prefix
    std::string namespace_uri; // that the prefix (or the default namespace) is bound to; "" for none
    size_t depth = 0;          // 0 for the root element
    std::vector<xml_attribute> attributes;  // the namespace declarations left out
};

// Checks `text`: well-formed XML with well-formed namespaces as expat reads
// it, and on top of that UTF-8 (a byte-order mark allowed; not UTF-16, and
// no declaration of another encoding), XML version 1.x, and no DOCTYPE (a
// manifest has none, and its entities would be another language). Answers
// the elements in document order, or false with `why` saying the first
// fault and its line ("line 3: mismatched tag").
bool check_xml(std::string_view text, std::vector<xml_element>& elements, std::string& why);

}  // namespace tovras

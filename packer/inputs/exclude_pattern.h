// The patterns of --exclude: what they match and how they are read. A
// pattern is relative to the application folder and matched against whole
// archive names, component by component: '*' stands for any characters
// within one component, '?' for one character, a component "**" for any
// number of components (none included). Letter case is ignored the way
// Windows ignores it, since the names are Windows file names.
#pragma once

#include <string>  // std::string, std::u32string
#include <vector>  // std::vector

#include "packer/pack_error.h"

namespace tovras {

struct exclude_pattern {
    std::string text;                        // as given, for messages
    std::vector<std::u32string> components;  // case-folded; "**" stands alone
};

// Reads `text`: '/' and '\' both separate components; empty and "."
// components are dropped. Fails with kind usage when no component is left,
// when one is "..", or when the text is not UTF-8.
pack_error parse_exclude_pattern(const std::string& text, exclude_pattern& pattern);

// Answers whether `pattern` matches the archive name `name` (UTF-8,
// backslash separators) as a whole.
bool exclude_matches(const exclude_pattern& pattern, const std::string& name);

// Answers the first of `patterns` that matches `name` or one of the folders
// it lies in (what excludes a folder excludes all below it), or null.
const exclude_pattern* excluding_pattern(const std::vector<exclude_pattern>& patterns, const std::string& name);

}  // namespace tovras

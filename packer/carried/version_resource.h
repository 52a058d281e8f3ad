// The packed executable's version information: the main library's own
// (RT_VERSION) copied, with the fields that the options give set in both
// the fixed part and the string tables, and OriginalFilename the output's
// file name.
#pragma once

#include <cstdint>     // uint8_t
#include <optional>    // std::optional
#include <string>      // std::string, std::u16string
#include <vector>      // std::vector

#include "packer/pack_error.h"
#include "pe/pe_resources.h"
#include "pe/version_info.h"

namespace tovras {

// The options' values as the command line parsed them: the texts in
// UTF-16, the versions in the fixed part's form.
struct version_options {
    std::optional<std::u16string> product_name, product_version, file_description, company, copyright;
    std::optional<four_part_version> file_version;
    // The fixed product version: the numbers that --product-version begins with, when it does.
    std::optional<four_part_version> leading_product_version;

    // True when any field is given.
    bool any() const {
        return product_name || product_version || file_description || company || copyright || file_version;
    }
};

// Answers the fixed part's form of "a.b.c.d" (four whole numbers, each 0 to
// 65535, no sign, no space), or none.
std::optional<four_part_version> parse_four_part_version(const std::string& text);

// Answers the fixed part's form of the leading "a[.b[.c[.d]]]" of a free
// text such as "2.1 beta" (missing parts 0), or none when it begins with no
// number of 0 to 65535.
std::optional<four_part_version> leading_version(const std::string& text);

// Applies `options` and `output_name` (UTF-8) to `info`. The file type
// becomes an application's: the library's says DLL.
void apply_version_options(const version_options& options, const std::string& output_name, version_info& info);

// Puts the version information of the packed executable among `leaves`,
// in place of any the template has: the main library's (`library`, its
// bytes as read once for the pack) with `options` applied. With neither a version resource
// in the library nor an option, leaves `leaves` as they are. Fails with
// kind input, the text without the library's path, when the library's
// resources or its version information are damaged; kind usage when the
// texts given do not fit.
pack_error add_version_resource(const std::vector<uint8_t>& library, const version_options& options,
                                const std::string& output_name, std::vector<resource_leaf>& leaves);

}  // namespace tovras

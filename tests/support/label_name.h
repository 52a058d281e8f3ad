// The one naming helper of the parameterised tests: a case's test name is
// its label, every character that a test name cannot hold made '_'.
#pragma once

#include <cctype>  // std::isalnum
#include <string>  // std::string

namespace tovras_test {

struct label_name {
    template <typename info_type>
    std::string operator()(const info_type& info) const {
        std::string name = info.param.label;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    }
};

}  // namespace tovras_test

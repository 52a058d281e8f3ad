/*
 * Renders an archive_error as one string, its kind as a prefix to its text, so that a single
 * comparison in a test covers both.
 */
#include "tests/archive/archive_test_support.h"

namespace tovras_test {

std::string outcome(const tovras::archive_error& error) {
    using tovras::archive_error_kind;
    switch (error.kind) {
        // A success that carries a text does not become "", so it fails wherever success is
        // expected.
        case archive_error_kind::none: return error.text.empty() ? "" : "none with a text: " + error.text;
        case archive_error_kind::name: return "name: " + error.text;
        case archive_error_kind::settings: return "settings: " + error.text;
        case archive_error_kind::input: return "input: " + error.text;
        case archive_error_kind::output: return "output: " + error.text;
        case archive_error_kind::compression: return "compression: " + error.text;
        case archive_error_kind::damaged: return "damaged: " + error.text;
    }
    return "an unknown kind: " + error.text;
}

}  // namespace tovras_test

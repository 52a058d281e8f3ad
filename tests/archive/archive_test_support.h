// What the archive library's tests share beyond the tests' support library:
// a failure shown with its kind.
#pragma once

#include <string>  // std::string

#include "archive/archive_error.h"

namespace tovras_test {

// Answers "" for success, otherwise the failure's kind and text ("name:
// invalid entry name ..."), so that one assertion checks and shows both.
std::string outcome(const tovras::archive_error& error);

}  // namespace tovras_test

// Bad input from the user (a missing file, a library that is not one, an
// unknown pin or value): reported as one line on standard error, exit status 2.
#pragma once

#include <stdexcept>

namespace kvhost {

struct BadInput : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace kvhost

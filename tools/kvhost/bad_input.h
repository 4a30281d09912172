// The one error that ends a kvhost command: one line on standard error and
// an exit status. Nearly always bad input from the user (a missing file, a
// library that is not one, an unknown pin or value, no JACK server to play
// on), status 2; a failure the user could not have avoided (JACK would not
// start the client it had just opened) carries status 1. Its text quotes
// what the user gave through oneLine and excerpt (message_text.h).
#pragma once

#include <stdexcept>
#include <string>

#include "message_text.h"

namespace kvhost {

struct BadInput : std::runtime_error {
  explicit BadInput(const std::string& what, int status = 2)
      : std::runtime_error(what), exitStatus(status) {}
  int exitStatus;
};

}  // namespace kvhost

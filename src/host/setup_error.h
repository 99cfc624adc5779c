#pragma once

#include <stdexcept>

namespace gavelry {

// A failure while creating the main window and its web view.
class SetupError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

} // namespace gavelry

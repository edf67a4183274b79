#pragma once
#include <stdexcept>
#include <string>

namespace kimset::maintenance {

// A text that is not a number of the wanted kind.
class EConvertError : public std::runtime_error {
  public:
    explicit EConvertError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kimset::maintenance

#pragma once
#include <stdexcept>
#include <string>

namespace kimset::provider {

// A failure of the data provider; the message is meant for the user (German).
class ProviderError : public std::runtime_error {
  public:
    explicit ProviderError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kimset::provider

#pragma once
#include <stdexcept>
#include <string>

namespace kimset::provider {

// A failure of the data provider; the message is meant for the user (German).
class ProviderError : public std::runtime_error {
  public:
    explicit ProviderError(const std::string& message) : std::runtime_error(message) {}
};

// A lock another program holds refused the statement before it wrote
// anything: the same statement may succeed a moment later.
class LockRefused : public ProviderError {
  public:
    using ProviderError::ProviderError;
};

}  // namespace kimset::provider

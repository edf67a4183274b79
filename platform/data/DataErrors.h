#pragma once
// The failures the data components pass on from the provider, under the
// names their users know them by.
#include "platform/provider/ProviderError.h"

namespace kimset::data {

// A failure with a message for the user (German).
using DataError = provider::ProviderError;
// A lock another program holds refused the statement before it wrote
// anything: the same statement may succeed a moment later.
using LockRefused = provider::LockRefused;

}  // namespace kimset::data

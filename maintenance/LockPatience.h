#pragma once
#include <chrono>

namespace kimset::maintenance {

// How long an action tries again while another program holds a lock it
// needs; the host itself retries for about a second before it gives up.
inline constexpr std::chrono::milliseconds kDefaultLockWait{1000};

// The advice given when a lock was still held after waiting.
inline constexpr const char* kLockAdvice =
    "Bitte Tarvo auf allen Arbeitsplätzen beenden und erneut versuchen.";

}  // namespace kimset::maintenance

#pragma once
// Within maintenance only: the data components' lock refusal is not shown above it.
#include <chrono>
#include <string>
#include <thread>

#include "maintenance/LockPatience.h"
#include "platform/data/DataErrors.h"

namespace kimset::maintenance {

// Runs `action` and returns what it returns; while a lock another program
// holds refuses it (nothing was written then), runs it again every 50 ms
// until `wait` is over. Then the refusal is thrown with kLockAdvice.
template <typename Action>
auto retryWhileLocked(std::chrono::milliseconds wait, Action&& action) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        try {
            return action();
        } catch (const data::LockRefused& e) {
            if (std::chrono::steady_clock::now() >= deadline)
                throw data::LockRefused(std::string(e.what()) + " " + kLockAdvice);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace kimset::maintenance

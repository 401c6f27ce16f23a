#pragma once
// Measuring how long a call takes, for tests whose behaviour is itself a time.

#include <chrono>
#include <functional>

namespace manipulator_sdk::testing_support {

// Seconds that `action` took, on the monotonic clock.
inline double seconds_of(const std::function<void()>& action) {
    auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace manipulator_sdk::testing_support

#pragma once
// The library's warning lines caught through its message handler, where tests would otherwise
// read the standard output.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "manipulator_sdk/messages.h"

namespace manipulator_sdk::testing_support {

namespace message_capture {
inline std::mutex g_mutex;
inline std::string g_caught;

inline void catch_line(std::string_view line) noexcept {
    const std::lock_guard lock(g_mutex);
    g_caught.append(line);
    g_caught.push_back('\n');
}
}  // namespace message_capture

// The lines that the library sent while `action` ran, each with the '\n' that the default
// handler prints after it; lines sent meanwhile by other threads are caught too. The handler in
// effect before is back afterwards, also when `action` throws. Calls do not nest.
template <typename F>
std::string messages_of(F&& action) {
    {
        const std::lock_guard lock(message_capture::g_mutex);
        message_capture::g_caught.clear();
    }
    {
        struct Restore {
            MessageHandler previous;
            ~Restore() { set_message_handler(previous); }
        } restore{set_message_handler(message_capture::catch_line)};
        action();
    }
    const std::lock_guard lock(message_capture::g_mutex);
    return std::exchange(message_capture::g_caught, {});
}

}  // namespace manipulator_sdk::testing_support

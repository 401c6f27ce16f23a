#include "manipulator_sdk/messages.h"

#include <atomic>

#include "manipulator_sdk/console.h"
#include "send_message.h"

namespace manipulator_sdk {
namespace {

// Constant-initialised, so that a line sent while other objects are still being constructed
// finds the default.
constinit std::atomic<MessageHandler> g_handler{&default_message_handler};

}  // namespace

void default_message_handler(std::string_view line) noexcept { print_line(line); }

void posted_message_handler(std::string_view line) noexcept { post_line(line); }

MessageHandler set_message_handler(MessageHandler handler) noexcept {
    return g_handler.exchange(handler ? handler : &default_message_handler, std::memory_order_acq_rel);
}

void send_message(std::string_view line) noexcept { g_handler.load(std::memory_order_acquire)(line); }

}  // namespace manipulator_sdk

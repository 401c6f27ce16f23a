#pragma once
// The library's message handler: the one place where the library's warning lines go (an angle
// clamped into its safe range, a calibration file that could not be read). The default prints each
// line on the standard output as print_line() does (console.h): the whole line with its '\n' in
// one system call. Tests and programs that embed the library set a handler of their own to take
// the lines elsewhere.
//
// Threading: the handler is called on whichever thread warns (a caller of the controller, the
// player's run thread), possibly on several at once, so it must be safe to call concurrently.
// Setting it is atomic and allowed at any time; a line being handed over meanwhile may still
// reach the previous handler. A program sets it once, before it starts using the library.

#include <string_view>

namespace manipulator_sdk {

// Takes one whole line of text, without its '\n'.
using MessageHandler = void (*)(std::string_view line) noexcept;

// Prints `line` and a '\n' on the standard output in one system call.
void default_message_handler(std::string_view line) noexcept;

// Posts `line` for the standard output (post_line, console.h): the same bytes, written by a thread
// of their own, so that no thread that warns ever waits on the standard output, and dropped and
// counted while nobody reads it. For programs with a thread that must not block, such as a
// window's event loop; such a program flushes the posted lines before it ends.
void posted_message_handler(std::string_view line) noexcept;

// Makes `handler` the one that every later line goes to; null puts the default back. Returns the
// handler in effect before (never null), so that it can be put back.
MessageHandler set_message_handler(MessageHandler handler) noexcept;

}  // namespace manipulator_sdk

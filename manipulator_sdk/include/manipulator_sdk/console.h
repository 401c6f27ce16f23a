#pragma once
// Console lines of the programs built on the library (the desk, its emulator) and of the
// library's default message handler (messages.h): each line goes to the stream in one write of the
// whole line with its '\n', so that lines printed by several threads at once never interleave.
// A printed line is out before the call returns; a posted line is written by a thread of its own,
// so that its caller never waits on a stream that nobody reads.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace manipulator_sdk {

namespace detail {
// More pieces than a line is ever made of; the limit keeps the writing free of allocation.
inline constexpr std::size_t MAX_LINE_PIECES = 16;
// Writes the pieces and a '\n' to `stream` in one system call, after whatever the stream holds.
void write_whole_line(std::FILE* stream, std::initializer_list<std::string_view> pieces) noexcept;
// Queues the pieces and a '\n' for the writer thread of `stream` (stdout or stderr).
void post_whole_line(std::FILE* stream, std::initializer_list<std::string_view> pieces) noexcept;
}  // namespace detail

// What a line is made of: texts, as string literals, std::string or std::string_view.
template <typename T>
concept LinePiece = std::convertible_to<const T&, std::string_view>;

// Prints the pieces, joined, as one line on the standard output. Nothing is allocated: a line can
// be printed where an exception cannot be thrown.
template <LinePiece... Pieces>
void print_line(const Pieces&... pieces) noexcept {
    static_assert(sizeof...(Pieces) <= detail::MAX_LINE_PIECES, "more pieces than a console line takes");
    detail::write_whole_line(stdout, {std::string_view(pieces)...});
}

// The same on the standard error.
template <LinePiece... Pieces>
void print_error_line(const Pieces&... pieces) noexcept {
    static_assert(sizeof...(Pieces) <= detail::MAX_LINE_PIECES, "more pieces than a console line takes");
    detail::write_whole_line(stderr, {std::string_view(pieces)...});
}

// Posted lines: for a thread that must never wait on a stream, such as a window's event loop,
// which would freeze while a pipe that nobody drains is full or a terminal is paused (Ctrl+S).
// The line is copied into a queue of POSTED_BYTES per stream and the call returns; a thread of
// the stream's own writes the lines in order, each byte for byte as print_line would. A line that
// does not fit into the queue (nobody has read the stream for a while) is dropped and counted:
// once the stream takes lines again, a note after the lines before the gap says how many went
// missing. Nothing is allocated on the caller's thread.
inline constexpr std::size_t POSTED_BYTES = 64 * 1024;

// Posts the pieces, joined, as one line for the standard output.
template <LinePiece... Pieces>
void post_line(const Pieces&... pieces) noexcept {
    static_assert(sizeof...(Pieces) <= detail::MAX_LINE_PIECES, "more pieces than a console line takes");
    detail::post_whole_line(stdout, {std::string_view(pieces)...});
}

// The same for the standard error.
template <LinePiece... Pieces>
void post_error_line(const Pieces&... pieces) noexcept {
    static_assert(sizeof...(Pieces) <= detail::MAX_LINE_PIECES, "more pieces than a console line takes");
    detail::post_whole_line(stderr, {std::string_view(pieces)...});
}

// How many posted lines of `stream` (stdout or stderr) this process has dropped so far.
std::uint64_t posted_lines_dropped(std::FILE* stream) noexcept;

// Waits until every line posted so far, on both streams, has been written, or `timeout_s` seconds
// have passed; true when all are out. A program calls it before it ends, so that a line posted
// just before is not lost, with a bound, so that a stream nobody reads cannot keep it from ending.
bool flush_posted_lines(double timeout_s) noexcept;

}  // namespace manipulator_sdk

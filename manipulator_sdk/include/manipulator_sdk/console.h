#pragma once
// Console lines of the programs built on the library (the desk, its emulator) and of the
// library's default message handler (messages.h): each line goes to the stream in one write of the
// whole line with its '\n', so that lines printed by several threads at once never interleave, and
// it is out before the call returns.

#include <concepts>
#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace manipulator_sdk {

namespace detail {
// More pieces than a line is ever made of; the limit keeps the writing free of allocation.
inline constexpr std::size_t MAX_LINE_PIECES = 16;
// Writes the pieces and a '\n' to `stream` in one system call, after whatever the stream holds.
void write_whole_line(std::FILE* stream, std::initializer_list<std::string_view> pieces) noexcept;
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

}  // namespace manipulator_sdk

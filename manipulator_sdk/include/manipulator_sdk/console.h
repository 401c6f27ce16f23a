#pragma once
// Console lines of the library and of the programs built on it (the desk, its emulator): each
// line goes to the stream in one write of the whole line with its '\n', so that lines printed by
// several threads at once never interleave, and it is out before the call returns.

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

// Prints the pieces, joined, as one line on the standard output. Nothing is allocated: a line can
// be printed where an exception cannot be thrown.
template <typename... Pieces>
    requires(sizeof...(Pieces) <= detail::MAX_LINE_PIECES &&
             (std::convertible_to<const Pieces&, std::string_view> && ...))
void print_line(const Pieces&... pieces) noexcept {
    detail::write_whole_line(stdout, {std::string_view(pieces)...});
}

// The same on the standard error.
template <typename... Pieces>
    requires(sizeof...(Pieces) <= detail::MAX_LINE_PIECES &&
             (std::convertible_to<const Pieces&, std::string_view> && ...))
void print_error_line(const Pieces&... pieces) noexcept {
    detail::write_whole_line(stderr, {std::string_view(pieces)...});
}

}  // namespace manipulator_sdk

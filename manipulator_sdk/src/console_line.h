#pragma once
// The library's console lines.

#include <iostream>
#include <string>

namespace manipulator_sdk {

// Prints one whole line at once, so that lines from several threads don't interleave.
inline void print_line(const std::string& line) { std::cout << (line + '\n') << std::flush; }

}  // namespace manipulator_sdk

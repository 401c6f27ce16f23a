#pragma once
// The framed command protocol spoken with the arm's board: link constants, the CRC-8 of a
// command text and its frame, a model of the board's own frame check, and the words of its
// reply lines.
// Nothing here keeps state; any thread may call these functions at any time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace manipulator_sdk {

// Line speed in baud; the default of ArmController.
inline constexpr int BAUD_RATE = 115200;
// Number of joints (column, shoulder, elbow, wrist, gripper) and of angles in a position report.
inline constexpr int NUM_JOINTS = 5;
// Degrees by which the board's ramp moves a joint at each ramp step.
inline constexpr int STEP_DEGREES = 2;
// Seconds between two ramp steps of the board.
inline constexpr double STEP_DELAY_S = 0.012;

// CRC-8/SMBUS (poly 0x07, init 0, no reflection) of a UTF-8 text in which every non-ASCII
// character counts as one "?" byte.
std::uint8_t crc8(std::string_view text);

// The text, "*" and its CRC-8 as two upper-case hex digits; no line end. Throws
// std::invalid_argument for a text holding a control character (below 0x20, or 0x7F): a line
// feed inside would end the frame early, and the board takes a line without "*" untested.
std::string frame(std::string_view line);

// The words of a reply line: its runs of characters between white space, the same white space,
// Unicode's included, that the reader strips from the ends of each received line. The views
// point into `line`.
std::vector<std::string_view> split_words(std::string_view line);

namespace detail {
// The board's frame check: the command text when the received line (without its line end)
// passes, no value when it fails. A line without "*" passes untested.
std::optional<std::string> firmware_check_frame(std::string_view framed);
}  // namespace detail

}  // namespace manipulator_sdk

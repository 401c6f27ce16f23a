#pragma once
// What a line from the board says to the status panel: the board's start, a position report with
// its angles, a report that the board does not know its position, a fault, a warning, or nothing
// the panel shows. Only the reading; the window shows it (gui_status.cpp).
// Nothing here keeps state; any thread may call it.

#include <string>
#include <string_view>
#include <vector>

namespace manipulator_desk {

// One angle of a position report.
struct ReportedAngle {
    // The value as the board wrote it (a sign and leading zeros kept), which the panel shows.
    std::string text;
    // Its value in degrees, saturated far outside any servo angle when it exceeds a long long.
    long long degrees = 0;
};

struct BoardLine {
    enum class Kind {
        // "READY": the board has started, for instance after a reset.
        ready,
        // "POS " and whole numbers: the angles of joints 0, 1, ... in `angles`.
        position,
        // "POS " ending in a blank and "?": the board does not know where its joints are.
        unknown_position,
        // Begins "ERR".
        error,
        // Begins "WARN".
        warning,
        // Anything else, a report whose values are not all whole numbers included.
        other,
    };
    Kind kind = Kind::other;
    // For a position, the angles of joints 0, 1, ... in order: the values after "POS", at most
    // manipulator_sdk::NUM_JOINTS of them. Empty otherwise.
    std::vector<ReportedAngle> angles;
};

// Reads one line as the incoming poll takes it from the controller (trailing white space is
// allowed). A report is split into words at the same white space as the controller splits it, but
// read for the panel rather than as the controller reads it: a report ending in " ?" is an unknown
// position even where the controller takes the values before the "?" as angles, and a whole
// number beyond an int is an angle (saturated beyond a long long) where the controller reads no
// position from the line.
BoardLine read_board_line(std::string_view line);

// A received line (UTF-8) as the window shows it, on one line of its own: a control character
// would break the line (a carriage return, a line feed, the line and paragraph separators) or hide
// part of it, so that a board could print text that looks like the desk's own. Each is shown by a
// visible sign instead: the control characters below 32 and DEL by their Unicode pictures ("␍",
// "␊", "␉", "␡"), the others, which have no picture (the controls 128 to 159 and the two
// separators), as "\u" and four hex digits. The rest of the line is kept as it is.
std::string visible_line(std::string_view line);

}  // namespace manipulator_desk

// The desk's entry point: reads the calibration, builds the main window and runs the event loop
// until the window is closed.

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "gui.h"
#include "manipulator_sdk/console.h"
#include "manipulator_sdk/kinematics.h"
#include "manipulator_sdk/messages.h"
#include "paths.h"
#include "qt_locale.h"
#include "standard_descriptors.h"
#include "utf8_locale.h"

namespace {

// How long the end of the program waits for lines still on their way to a standard stream.
constexpr double POSTED_LINES_FLUSH_S = 1.0;

}  // namespace

int main(int argc, char** argv) {
    manipulator_desk::keep_standard_descriptors();
    // The library's warnings come on the window's thread too (a slider moved past the safe
    // range): they must never make it wait on a standard output that nobody reads.
    manipulator_sdk::set_message_handler(manipulator_sdk::posted_message_handler);
    manipulator_desk::use_utf8_character_type();
    QApplication app(argc, argv);
    manipulator_desk::use_russian_in_qt(app);
    namespace kinematics = manipulator_sdk::kinematics;
    kinematics::set_calibration_path(manipulator_desk::calibration_file().toStdString());
    // Read the calibration now, before the window exists, so that its warning comes at start.
    kinematics::JOINT_SAFE_RANGE();

    int status = 0;
    {
        // Closing the window runs its close handler; the last window closed ends the loop.
        manipulator_desk::ManipulatorGUI gui;
        gui.show();
        status = QApplication::exec();
    }
    // A run or a hung connection attempt may still be alive on its detached thread. Nothing
    // waits for it, and the process ends without running static destructors under its feet.
    manipulator_sdk::flush_posted_lines(POSTED_LINES_FLUSH_S);
    std::fflush(nullptr);
    std::quick_exit(status);
}

// The desk's entry point: reads the calibration, builds the main window and runs the event loop
// until the window is closed.

#include <QApplication>

#include "gui.h"
#include "manipulator_sdk/kinematics.h"
#include "paths.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    namespace kinematics = manipulator_sdk::kinematics;
    kinematics::set_calibration_path(manipulator_desk::calibration_file().toStdString());
    // Read the calibration now, before the window exists, so that its warning comes at start.
    kinematics::JOINT_SAFE_RANGE();

    auto* gui = new manipulator_desk::ManipulatorGUI;
    // Closing runs the window's own close handler, then destroys the window, which ends the loop.
    gui->setAttribute(Qt::WA_DeleteOnClose);
    gui->show();
    return QApplication::exec();
}

#pragma once
// The 3D emulator as the desk sees it: an abstract RobotViewer and the one C entry point of the
// module that builds it.
//
// The emulator is a separate shared library (librobot_viewer.so, built as a module next to the
// desk's executable) that links Qt 3D; the desk loads it with QLibrary/dlopen the first time the
// user opens the emulator, so the desk itself starts and works on a machine without Qt 3D. The
// loader looks up ENTRY_POINT_NAME, casts it to CreateFunction and calls it. Keep the module
// loaded for the rest of the process: a RobotViewer's code lives in it.
//
// Thread-safety: everything here runs on the GUI thread of the desk's QApplication (or
// QGuiApplication), which must exist before the call; the module creates no application object
// and no thread of its own.

#include <string>

namespace robot_viewer {

// A Qt 3D window showing the arm's model, turning its joints toward target servo angles at the
// board's ramp speed, one frame per step_frame call.
class RobotViewer {
public:
    RobotViewer() = default;
    RobotViewer(const RobotViewer&) = delete;
    RobotViewer& operator=(const RobotViewer&) = delete;
    // Releases whatever destroy() has not released yet.
    virtual ~RobotViewer() = default;

    // Target servo angle of a joint 0..4, clamped into 0.0..180.0; other indices and NaN are
    // ignored.
    virtual void set_target(int joint, double angle) = 0;
    // Target 90.0 for every joint 0..4.
    virtual void set_targets_home() = 0;
    // One frame: advances the ramp by the time since the previous frame; renders only when a joint
    // moved or the view changed. Does nothing once closed() is true.
    virtual void step_frame() = 0;
    // Releases the window and the scene; safe to call more than once. A new RobotViewer may be
    // built afterwards.
    virtual void destroy() = 0;
    // True once the user has asked to close the emulator's window (that window is then gone; the
    // host destroys the viewer at its next frame step).
    virtual bool closed() const = 0;
};

// Outcome of the entry point.
enum class CreateStatus : int {
    // A viewer was built and its window is open.
    ok = 0,
    // The model file is missing; the message is the two-line text to show the user. No window.
    model_not_found = 1,
    // Any other failure (unreadable or corrupt model, no display); the message says what. Nothing
    // of the viewer remains.
    failed = 2,
};

// Builds a RobotViewer whose model is "assets/my_robot.glb" under `data_dir` (UTF-8; the desk's
// data directory) and opens its window. Returns the viewer, owned by the caller, with *status ok;
// on failure returns nullptr, sets *status and writes the message into *message (UTF-8). Never
// throws.
using CreateFunction = RobotViewer* (*)(const char* data_dir, CreateStatus* status, std::string* message);

// Base name of the module for QLibrary ("librobot_viewer.so" on Linux).
inline constexpr char MODULE_NAME[] = "robot_viewer";
// Exported symbol of the entry point.
inline constexpr char ENTRY_POINT_NAME[] = "robot_viewer_create";

}  // namespace robot_viewer

// The entry point, of type robot_viewer::CreateFunction.
extern "C" __attribute__((visibility("default"))) robot_viewer::RobotViewer* robot_viewer_create(
    const char* data_dir, robot_viewer::CreateStatus* status, std::string* message);

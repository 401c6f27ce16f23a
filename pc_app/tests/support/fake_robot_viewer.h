#pragma once
// An emulator module without Qt 3D for the window's tests: its entry point builds emulators that
// only record what the window asks of them, and the test decides how the next build ends and
// whether an emulator has been closed by its user or fails its frames.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "robot_viewer/robot_viewer.h"
#include "viewer_module.h"

namespace manipulator_desk::testing {

// What one fake emulator was asked to do; outlives the emulator.
struct FakeViewerRecord {
    // The last target of each joint 0..4, unclamped.
    std::array<std::optional<double>, 5> targets;
    // Number of set_targets_home calls.
    int homes = 0;
    // Number of step_frame calls.
    int frames = 0;
    // Number of destroy calls.
    int destroys = 0;
    // True once the window has deleted the emulator.
    bool deleted = false;
    // Set by the test: the user has closed the emulator's window.
    bool closed = false;
    // Set by the test: the next frames throw.
    bool fail_frames = false;
};

// The fake module; at most one exists at a time.
class FakeViewerModule {
public:
    FakeViewerModule();
    ~FakeViewerModule();
    FakeViewerModule(const FakeViewerModule&) = delete;
    FakeViewerModule& operator=(const FakeViewerModule&) = delete;

    // The loader of the window's services: counts the load and gives the fake entry point.
    ViewerModuleResult load();

    // How the next builds end; the message goes with a failure.
    robot_viewer::CreateStatus next_status = robot_viewer::CreateStatus::ok;
    std::string next_message;

    // Number of loads so far.
    int loads = 0;
    // The data directory of every build, in order.
    std::vector<std::string> data_dirs;
    // The emulators built so far, in order.
    std::vector<std::shared_ptr<FakeViewerRecord>> viewers;
};

}  // namespace manipulator_desk::testing

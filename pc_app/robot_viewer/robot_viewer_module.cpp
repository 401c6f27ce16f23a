// The module's entry point: builds a Qt3DRobotViewer and reports failures as a status and a text,
// so that no exception crosses into the loading program.

#include <memory>
#include <type_traits>

#include "qt3d_robot_viewer.h"
#include "robot_viewer.h"

static_assert(std::is_same_v<decltype(&robot_viewer_create), robot_viewer::CreateFunction>);

extern "C" robot_viewer::RobotViewer* robot_viewer_create(const char* data_dir,
                                                          robot_viewer::CreateStatus* status,
                                                          std::string* message) {
    using robot_viewer::CreateStatus;
    auto report = [&](CreateStatus outcome, const char* text) {
        if (status) *status = outcome;
        if (message) *message = text;
    };
    try {
        auto viewer = std::make_unique<robot_viewer::Qt3DRobotViewer>(
            robot_viewer::model_path(QString::fromUtf8(data_dir ? data_dir : "")));
        report(CreateStatus::ok, "");
        return viewer.release();
    } catch (const robot_viewer::ModelNotFound& error) {
        report(CreateStatus::model_not_found, error.what());
    } catch (const std::exception& error) {
        report(CreateStatus::failed, error.what());
    } catch (...) {
        report(CreateStatus::failed, "robot_viewer: unknown failure");
    }
    return nullptr;
}

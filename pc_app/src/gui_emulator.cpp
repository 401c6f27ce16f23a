// The 3D emulator's window side: opening the emulator into the session's slot, its frame step and
// its release. What sets its targets is the session's.

#include <QLabel>
#include <QTimer>

#include "gui.h"

namespace manipulator_desk {

void ManipulatorGUI::open_viewer() {
    if (m_session.viewer()) {
        m_status_label->setText(QStringLiteral("3D-эмулятор уже открыт"));
        return;
    }
    const ViewerModuleResult module = m_services.load_viewer();
    if (const auto* error = std::get_if<QString>(&module)) {
        m_status_label->setText(QStringLiteral("Qt 3D не установлен: %1").arg(*error));
        return;
    }
    auto status = robot_viewer::CreateStatus::failed;
    std::string message;
    std::unique_ptr<robot_viewer::RobotViewer> viewer(std::get<robot_viewer::CreateFunction>(module)(
        m_services.data_dir().toUtf8().constData(), &status, &message));
    if (!viewer) {
        if (status == robot_viewer::CreateStatus::model_not_found) {
            const QString text = QString::fromStdString(message);
            m_status_label->setText(text);
            log(text);
        } else {
            report_failure("emulator opening", message.c_str());
        }
        return;
    }
    m_session.set_viewer(std::move(viewer));
    // The sliders' values as they stand, fractions of a drag included.
    for (std::size_t j = 0; j < JOINTS.size(); ++j) {
        const int joint = static_cast<int>(j);
        m_session.set_commanded_target(joint, slider_value(joint));
    }
    m_viewer_timer->start();
}

void ManipulatorGUI::step_viewer() {
    robot_viewer::RobotViewer* viewer = m_session.viewer();
    if (!viewer) return;
    if (viewer->closed()) {
        release_viewer();
        return;
    }
    try {
        viewer->step_frame();
    } catch (const std::exception& e) {
        report_failure("emulator frame", e.what());
        release_viewer();
        return;
    } catch (...) {
        report_failure("emulator frame", "unknown error");
        release_viewer();
        return;
    }
    // Counted from the end of this frame, so that a slow frame delays the next one.
    m_viewer_timer->start();
}

void ManipulatorGUI::release_viewer() {
    m_viewer_timer->stop();
    // The slot is empty whatever the release does.
    const std::unique_ptr<robot_viewer::RobotViewer> viewer = m_session.take_viewer();
    if (viewer) guarded("emulator release", [&] { viewer->destroy(); });
}

}  // namespace manipulator_desk

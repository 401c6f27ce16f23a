// The simulation and the 3D emulator: the controller that a run uses, the player's angles for the
// emulator, opening the emulator, its frame step and its release.

#include <QLabel>
#include <QTimer>

#include "gui.h"
#include "manipulator_sdk/kinematics.h"

namespace manipulator_desk {

std::shared_ptr<manipulator_sdk::Controller> ManipulatorGUI::player_controller() const {
    // The simulation is in force exactly while no board is connected and an emulator is open.
    if (m_controller->is_connected()) return m_controller;
    if (m_viewer) return m_sim_controller;
    return nullptr;
}

void ManipulatorGUI::on_player_angle(ViewerAngleQueue& queue, int joint, manipulator_sdk::Number angle) {
    // On the run thread: only the queue is touched; the incoming poll hands the pair on. The
    // player reports the angle it asked for; the arm takes it clamped, and so does the model.
    queue.put({joint, manipulator_sdk::kinematics::clamp_to_safe_range(joint, angle.as_double()).servo});
}

void ManipulatorGUI::open_viewer() {
    if (m_viewer) {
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
    m_viewer = std::move(viewer);
    // The sliders' values as they stand, fractions of a drag included.
    for (std::size_t j = 0; j < JOINTS.size(); ++j) {
        const int joint = static_cast<int>(j);
        set_commanded_target(joint, slider_value(joint));
    }
    m_viewer_timer->start();
}

void ManipulatorGUI::step_viewer() {
    if (!m_viewer) return;
    if (m_viewer->closed()) {
        release_viewer();
        return;
    }
    try {
        m_viewer->step_frame();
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
    const std::unique_ptr<robot_viewer::RobotViewer> viewer = std::move(m_viewer);
    if (viewer) guarded("emulator release", [&] { viewer->destroy(); });
}

void ManipulatorGUI::set_viewer_target(int joint, double angle) {
    if (m_viewer) m_viewer->set_target(joint, angle);
}

void ManipulatorGUI::set_commanded_target(int joint, double angle) {
    if (!m_viewer) return;
    const auto safe = manipulator_sdk::kinematics::clamp_to_safe_range(joint, angle);
    // Within the range the target is the command itself, a drag's fraction included; beyond it,
    // the whole angle that the arm takes.
    m_viewer->set_target(joint, safe.clamped == angle ? angle : safe.servo);
}

}  // namespace manipulator_desk

#pragma once
// RobotViewer on Qt 3D: a window of its own showing the arm's glTF model, whose joint nodes turn
// toward the target servo angles at the board's ramp speed.

#include <QColor>
#include <QPointer>
#include <QQuaternion>
#include <QString>
#include <Qt3DCore/QEntity>
#include <Qt3DCore/QTransform>
#include <Qt3DExtras/Qt3DWindow>
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

#include "gltf_scene_builder.h"
#include "joint_ramp.h"
#include "node_axes.h"
#include "robot_viewer.h"

namespace robot_viewer {

// The model file does not exist; what() is the two-line text for the user.
class ModelNotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A joint node of the model: its name, the axis it turns about and the sign of the turn.
struct JointNode {
    int joint;
    const char* name;
    Axis axis;
    int sign;
};

// Joints 0..3 and the nodes that show them.
inline constexpr std::array<JointNode, 4> JOINT_MAP{{
    {0, "turntable", Axis::heading, +1},
    {1, "shoulder", Axis::roll, +1},
    {2, "forearm", Axis::roll, +1},
    {3, "wrist", Axis::roll, +1},
}};

// The gripper's joint and the axis its fingers turn about.
inline constexpr int GRIPPER_JOINT = 4;
inline constexpr Axis GRIPPER_AXIS = Axis::pitch;

// A gripper finger: its node name and the sign of its turn.
struct FingerNode {
    const char* name;
    int sign;
};

// The two fingers turn in opposite directions by the same amount.
inline constexpr std::array<FingerNode, 2> GRIPPER_NODES{{{"gripper_left", -1}, {"gripper_right", +1}}};

// Window background.
inline const QColor BACKGROUND_COLOUR = QColor::fromRgbF(0.12f, 0.13f, 0.16f, 1.0f);
// Colour of the ambient light "amb", applied as the materials' ambient term.
inline const QColor AMBIENT_COLOUR = QColor::fromRgbF(0.45f, 0.45f, 0.48f, 1.0f);
// Directional light "sun": colour and orientation in degrees.
inline const QColor SUN_COLOUR = QColor::fromRgbF(0.9f, 0.9f, 0.85f, 1.0f);
inline constexpr float SUN_HEADING_DEG = 45.0f;
inline constexpr float SUN_PITCH_DEG = -60.0f;

// Camera: distance from the model's centre and pitch below the horizontal, the lens's near and far
// distances (all in radii of the model's bounds) and its vertical field of view.
inline constexpr float CAMERA_DISTANCE_RADII = 2.6f;
inline constexpr float CAMERA_PITCH_DEG = 15.0f;
inline constexpr float NEAR_RADII = 0.02f;
inline constexpr float FAR_RADII = 20.0f;
inline constexpr float FIELD_OF_VIEW_DEG = 45.0f;

// The model file under a data directory: "assets/my_robot.glb".
QString model_path(const QString& data_dir);

// The two-line text of a missing model file.
QString missing_model_text(const QString& model_path);

// The frame clock: a monotonic time from an arbitrary origin. Frames ramp the joints by the
// difference between its readings.
using FrameClock = std::function<std::chrono::nanoseconds()>;

// The process's monotonic clock, the frame clock of the emulator that the desk opens.
std::chrono::nanoseconds monotonic_now();

// The emulator. Construction opens its window; destruction releases it (see RobotViewer).
class Qt3DRobotViewer final : public RobotViewer {
public:
    // Loads the model and opens the window; the first frame spends the time from here on `clock`.
    // Throws ModelNotFound when the file is missing (no window then), ModelError when it cannot be
    // read, std::runtime_error without a GUI application; nothing of the viewer remains after a
    // throw.
    explicit Qt3DRobotViewer(const QString& model_path, FrameClock clock = monotonic_now);
    // Releases the window, like destroy().
    ~Qt3DRobotViewer() override;

    void set_target(int joint, double angle) override;
    void set_targets_home() override;
    void step_frame() override;
    void destroy() override;
    bool closed() const override { return m_closed; }

    // Spends `dt_s` seconds of frame time on the ramp and turns the joints that moved: the first
    // half of step_frame with the frame time given.
    void advance_angles(double dt_s);
    // Current and target angles and the unspent frame time.
    const JointRamp& ramp() const { return m_ramp; }
    // Root entity of the loaded model; null once the window is gone.
    Qt3DCore::QEntity* robot() const { return m_robot; }
    // The emulator's window; null once it is closed or released.
    Qt3DExtras::Qt3DWindow* window() const;

private:
    // A node that turns about one axis from the rotation the file gives it.
    struct TurningNode {
        QPointer<Qt3DCore::QTransform> transform;
        QQuaternion rest;
        Axis axis;
        int sign;
    };

    static std::optional<TurningNode> turning_node(Qt3DCore::QEntity* robot, const char* name, Axis axis,
                                                   int sign);
    void setup_lights(Qt3DCore::QEntity* scene);
    void load_model(Qt3DCore::QEntity* scene, BuiltModel& model);
    void setup_camera(Qt3DExtras::Qt3DWindow& window, Qt3DCore::QEntity* scene,
                      const std::optional<Bounds>& bounds);
    void apply_angle(int joint, double angle);
    void on_close_request();

    QPointer<Qt3DExtras::Qt3DWindow> m_window;
    QPointer<Qt3DCore::QEntity> m_robot;
    std::array<std::optional<TurningNode>, JOINT_MAP.size()> m_joint_nodes;
    std::array<std::optional<TurningNode>, GRIPPER_NODES.size()> m_gripper_nodes;
    JointRamp m_ramp;
    FrameClock m_clock;
    std::chrono::nanoseconds m_last_frame{};
    bool m_closed = false;
    bool m_released = false;
};

}  // namespace robot_viewer

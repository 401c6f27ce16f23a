#include "qt3d_robot_viewer.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSurfaceFormat>
#include <Qt3DCore/QEntity>
#include <Qt3DCore/QTransform>
#include <Qt3DExtras/QForwardRenderer>
#include <Qt3DExtras/QOrbitCameraController>
#include <Qt3DExtras/Qt3DWindow>
#include <Qt3DRender/QCamera>
#include <Qt3DRender/QCameraLens>
#include <Qt3DRender/QDirectionalLight>
#include <Qt3DRender/QRenderSettings>
#include <algorithm>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "manipulator_sdk/console.h"

namespace robot_viewer {

namespace {

// The Qt 3D window with the user's close request routed to the viewer: the window goes, the
// application stays.
class ViewerWindow : public Qt3DExtras::Qt3DWindow {
public:
    explicit ViewerWindow(std::function<void()> on_close_request)
        : m_on_close_request(std::move(on_close_request)) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        m_on_close_request();
    }

private:
    std::function<void()> m_on_close_request;
};

// Qt 3D asks for four samples per pixel with depth and stencil buffers. For each OpenGL context of
// that format, Mesa's software driver keeps about 1 MB after the context is gone, and Qt 3D makes
// two short-lived ones at each window it builds: its check of the driver's capabilities, with the
// process's default format, and the start of its engine, with the default format as its window set
// it. Every opening of the emulator would keep some 2 MB for good. So the emulator's window draws
// single-sampled, and the process's default format is the window's only from the window's making
// to its engine's start (within show()); the application's own is put back after, on failure too.
class SingleSampledWindowFormat {
public:
    SingleSampledWindowFormat() : m_application_format(QSurfaceFormat::defaultFormat()) {}
    ~SingleSampledWindowFormat() { QSurfaceFormat::setDefaultFormat(m_application_format); }
    SingleSampledWindowFormat(const SingleSampledWindowFormat&) = delete;
    SingleSampledWindowFormat& operator=(const SingleSampledWindowFormat&) = delete;

    // Called on the made window before it is shown.
    void apply(QWindow& window) {
        QSurfaceFormat format = window.requestedFormat();
        format.setSamples(0);
        window.setFormat(format);
        QSurfaceFormat::setDefaultFormat(format);
    }

private:
    QSurfaceFormat m_application_format;
};

}  // namespace

QString model_path(const QString& data_dir) {
    return QDir(data_dir).filePath(QStringLiteral("assets/my_robot.glb"));
}

QString missing_model_text(const QString& model_path) {
    return QStringLiteral(
               "Не найдена модель %1.\n"
               "Экспортируй манипулятор из Blender в glTF Binary (.glb) и положи файл как "
               "pc_app/assets/my_robot.glb (см. pc_app/assets/README.md).")
        .arg(QDir::toNativeSeparators(QFileInfo(model_path).absoluteFilePath()));
}

std::chrono::nanoseconds monotonic_now() { return std::chrono::steady_clock::now().time_since_epoch(); }

Qt3DRobotViewer::Qt3DRobotViewer(const QString& model_path, FrameClock clock) : m_clock(std::move(clock)) {
    if (!QFileInfo(model_path).isFile()) throw ModelNotFound(missing_model_text(model_path).toStdString());
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw std::runtime_error("robot_viewer: the 3D window needs a running QGuiApplication");

    // The model is read and built before the window exists, so that a broken file opens no window.
    BuiltModel model = build_model(model_path, AMBIENT_COLOUR);

    SingleSampledWindowFormat format;
    auto window = std::make_unique<ViewerWindow>([this] { on_close_request(); });
    format.apply(*window);
    window->renderSettings()->setRenderPolicy(Qt3DRender::QRenderSettings::OnDemand);
    window->defaultFrameGraph()->setClearColor(BACKGROUND_COLOUR);
    auto scene = std::make_unique<Qt3DCore::QEntity>();
    setup_lights(scene.get());
    load_model(scene.get(), model);
    setup_camera(*window, scene.get(), model.bounds);

    // The scene becomes a child of the window's root entity, which the window's engine owns from
    // show() on.
    window->setRootEntity(scene.release());
    window->show();
    m_window = window.release();
    m_last_frame = m_clock();
}

Qt3DRobotViewer::~Qt3DRobotViewer() { destroy(); }

void Qt3DRobotViewer::set_target(int joint, double angle) { m_ramp.set_target(joint, angle); }

void Qt3DRobotViewer::set_targets_home() { m_ramp.set_targets_home(); }

void Qt3DRobotViewer::step_frame() {
    if (m_closed || !m_window) return;
    const std::chrono::nanoseconds now = m_clock();
    const double dt_s = std::chrono::duration<double>(now - m_last_frame).count();
    m_last_frame = now;
    // Qt 3D renders on demand: a turned node or a moved camera makes the next frame; nothing
    // renders while nothing changes.
    advance_angles(dt_s);
}

void Qt3DRobotViewer::destroy() {
    if (m_released) return;
    m_released = true;
    // Deleting the window also deletes its engine and with it the scene.
    delete m_window.data();
    m_window = nullptr;
#ifdef __GLIBC__
    // The engine's many small blocks lay scattered among longer-lived ones: the allocator would keep
    // the pages they freed for the process instead of giving them back.
    malloc_trim(0);
#endif
}

void Qt3DRobotViewer::advance_angles(double dt_s) {
    const JointRamp::MovedJoints moved = m_ramp.advance(dt_s);
    for (int j = 0; j < manipulator_sdk::NUM_JOINTS; ++j)
        if (moved & (1u << j)) apply_angle(j, m_ramp.current_angle(j));
}

Qt3DExtras::Qt3DWindow* Qt3DRobotViewer::window() const { return m_closed ? nullptr : m_window.data(); }

std::optional<Qt3DRobotViewer::TurningNode> Qt3DRobotViewer::turning_node(Qt3DCore::QEntity* robot,
                                                                          const char* name, Axis axis,
                                                                          int sign) {
    Qt3DCore::QEntity* node = find_node(robot, QString::fromUtf8(name));
    if (!node) return std::nullopt;
    Qt3DCore::QTransform* transform = node_transform(node);
    if (!transform) return std::nullopt;
    return TurningNode{transform, transform->rotation(), axis, sign};
}

void Qt3DRobotViewer::setup_lights(Qt3DCore::QEntity* scene) {
    auto* sun = new Qt3DCore::QEntity(scene);
    sun->setObjectName(QStringLiteral("sun"));
    auto* light = new Qt3DRender::QDirectionalLight(sun);
    light->setColor(SUN_COLOUR);
    light->setIntensity(1.0f);
    light->setWorldDirection(hpr_rotation(SUN_HEADING_DEG, SUN_PITCH_DEG, 0.0f).rotatedVector(FORWARD_AXIS));
    sun->addComponent(light);
}

void Qt3DRobotViewer::load_model(Qt3DCore::QEntity* scene, BuiltModel& model) {
    Qt3DCore::QEntity* robot = model.root.release();
    robot->setParent(scene);
    m_robot = robot;
    for (std::size_t i = 0; i < JOINT_MAP.size(); ++i) {
        const JointNode& entry = JOINT_MAP[i];
        m_joint_nodes[i] = turning_node(robot, entry.name, entry.axis, entry.sign);
        if (!m_joint_nodes[i])
            manipulator_sdk::post_line("robot_viewer: не найден узел '", entry.name, "' (сустав ",
                                       std::to_string(entry.joint), ")");
    }
    for (std::size_t i = 0; i < GRIPPER_NODES.size(); ++i) {
        const FingerNode& entry = GRIPPER_NODES[i];
        m_gripper_nodes[i] = turning_node(robot, entry.name, GRIPPER_AXIS, entry.sign);
        if (!m_gripper_nodes[i])
            manipulator_sdk::post_line("robot_viewer: не найден узел '", entry.name, "' (захват)");
    }
}

void Qt3DRobotViewer::setup_camera(Qt3DExtras::Qt3DWindow& window, Qt3DCore::QEntity* scene,
                                   const std::optional<Bounds>& bounds) {
    // A model without geometry is framed as a single point at the origin.
    const Bounds box = bounds.value_or(Bounds{});
    const QVector3D centre = (box.min + box.max) / 2.0f;
    const float r = std::max((box.max - box.min).length() / 2.0f, 1.0f);

    Qt3DRender::QCamera* camera = window.camera();
    camera->lens()->setPerspectiveProjection(FIELD_OF_VIEW_DEG,
                                             static_cast<float>(window.width()) / window.height(),
                                             NEAR_RADII * r, FAR_RADII * r);
    const QVector3D view = hpr_rotation(0.0f, -CAMERA_PITCH_DEG, 0.0f).rotatedVector(FORWARD_AXIS);
    camera->setUpVector(UP_AXIS);
    camera->setPosition(centre - CAMERA_DISTANCE_RADII * r * view);
    camera->setViewCenter(centre);

    // The mouse turns the view about the centre and zooms, at speeds that suit the model's size.
    auto* controller = new Qt3DExtras::QOrbitCameraController(scene);
    controller->setCamera(camera);
    controller->setLinearSpeed(2.0f * r);
    controller->setZoomInLimit(0.2f * r);
}

void Qt3DRobotViewer::apply_angle(int joint, double angle) {
    const float delta = static_cast<float>(angle - HOME_ANGLE);
    auto turn = [delta](const std::optional<TurningNode>& node) {
        if (node && node->transform)
            node->transform->setRotation(node->rest *
                                         axis_rotation(node->axis, static_cast<float>(node->sign) * delta));
    };
    if (joint >= 0 && joint < static_cast<int>(m_joint_nodes.size())) {
        turn(m_joint_nodes[joint]);
    } else if (joint == GRIPPER_JOINT) {
        for (const auto& finger : m_gripper_nodes) turn(finger);
    }
}

void Qt3DRobotViewer::on_close_request() {
    if (m_closed) return;
    m_closed = true;
    // The window cannot be deleted inside its own close event; the host's destroy() deletes it
    // at once if the event loop has not done so by then.
    if (m_window) m_window->deleteLater();
}

}  // namespace robot_viewer

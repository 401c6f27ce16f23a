// The emulator with its window, under a real (virtual) display: what it shows, how its model
// agrees with the kinematics, closing and reopening, and the module's entry point.

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QPointer>
#include <QScreen>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <Qt3DCore/QAttribute>
#include <Qt3DCore/QBuffer>
#include <Qt3DCore/QEntity>
#include <Qt3DCore/QGeometry>
#include <Qt3DCore/QTransform>
#include <Qt3DExtras/Qt3DWindow>
#include <Qt3DRender/QCamera>
#include <Qt3DRender/QGeometryRenderer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "manipulator_sdk/console.h"
#include "manipulator_sdk/kinematics.h"
#include "qt3d_robot_viewer.h"
#include "test_models.h"

namespace robot_viewer {
namespace {

using namespace std::chrono_literals;

const QString SHIPPED_MODEL = QStringLiteral(ROBOT_VIEWER_DATA_DIR "/assets/my_robot.glb");

// How long to wait for what the window system and the renderer do: a busy machine is slow at it,
// never wrong.
constexpr int WAIT_LIMIT_MS = 30000;

// A point of the model (glTF, +Y up) in the arm's frame.
QVector3D arm_frame(const QVector3D& p) { return QVector3D(p.x(), -p.z(), p.y()); }

QMatrix4x4 world_matrix(Qt3DCore::QEntity* entity) {
    QMatrix4x4 m;
    for (Qt3DCore::QEntity* e = entity; e; e = e->parentEntity())
        if (Qt3DCore::QTransform* t = node_transform(e)) m = t->matrix() * m;
    return m;
}

// The vertices of the geometry of `node` and everything below it, in the node's own frame.
std::vector<QVector3D> vertices(Qt3DCore::QEntity* node) {
    std::vector<QVector3D> points;
    std::function<void(Qt3DCore::QEntity*, const QMatrix4x4&)> walk = [&](Qt3DCore::QEntity* e,
                                                                          const QMatrix4x4& m) {
        QMatrix4x4 here = m;
        if (Qt3DCore::QTransform* t = node_transform(e); t && e != node) here = m * t->matrix();
        for (auto* renderer : e->componentsOfType<Qt3DRender::QGeometryRenderer>()) {
            const Qt3DCore::QAttribute* positions = renderer->geometry()->boundingVolumePositionAttribute();
            const QByteArray data = positions->buffer()->data();
            const auto* values = reinterpret_cast<const float*>(data.constData());
            for (uint v = 0; v < positions->count(); ++v)
                points.push_back(here.map(QVector3D(values[v * 3], values[v * 3 + 1], values[v * 3 + 2])));
        }
        for (QObject* child : e->children())
            if (auto* entity = qobject_cast<Qt3DCore::QEntity*>(child)) walk(entity, here);
    };
    walk(node, QMatrix4x4());
    return points;
}

// How far the geometry of `node` and everything below it reaches along the node's own up axis.
float reach_up(Qt3DCore::QEntity* node) {
    float reach = -std::numeric_limits<float>::infinity();
    for (const QVector3D& point : vertices(node)) reach = std::max(reach, point.y());
    return reach;
}

bool same_rotation(const QQuaternion& a, const QQuaternion& b) {
    return std::abs(std::abs(QQuaternion::dotProduct(a.normalized(), b.normalized())) - 1.0f) < 1e-5f;
}

int qt3d_windows() {
    int count = 0;
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (qobject_cast<Qt3DExtras::Qt3DWindow*>(w)) ++count;
    return count;
}

class RobotViewerWindowTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (m_viewer) m_viewer->destroy();
        m_viewer.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A viewer whose frame clock is m_now.
    Qt3DRobotViewer& open(const QString& model = SHIPPED_MODEL) {
        m_viewer = std::make_unique<Qt3DRobotViewer>(model, [this] { return m_now; });
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_viewer->window(), WAIT_LIMIT_MS));
        return *m_viewer;
    }

    // Steps `frames` frames with 16 ms of the event loop between them, as the desk's timer does.
    static void run_frames(RobotViewer& viewer, int frames) {
        for (int frame = 0; frame < frames; ++frame) {
            if (frame > 0) QTest::qWait(16);
            viewer.step_frame();
        }
    }

    // A data directory whose assets/my_robot.glb holds `bytes`.
    QString data_dir_with_model(const QByteArray& bytes) {
        QDir(m_dir.path()).mkpath(QStringLiteral("assets"));
        test::write_file(m_dir.filePath(QStringLiteral("assets/my_robot.glb")), bytes);
        return m_dir.path();
    }

    std::unique_ptr<Qt3DRobotViewer> m_viewer;
    // The frame clock of the viewers that open() makes; it moves only when a test moves it.
    std::chrono::nanoseconds m_now{};
    QTemporaryDir m_dir;
};

// What a screenshot of the emulator shows: pixels of the background colour and of the arm's orange
// links, and the box around the latter.
struct Shot {
    qint64 pixels = 0, background = 0, orange = 0;
    int left = std::numeric_limits<int>::max(), right = -1;
    int top = std::numeric_limits<int>::max(), bottom = -1;

    // The background fills most of the window and the arm's links are visible.
    bool rendered() const { return background > pixels / 2 && orange > pixels / 100; }
};

Shot look_at(const QImage& image) {
    Shot shot;
    shot.pixels = qint64(image.width()) * image.height();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgb(image.pixel(x, y));
            if (std::abs(c.red() - 31) <= 3 && std::abs(c.green() - 33) <= 3 && std::abs(c.blue() - 41) <= 3)
                ++shot.background;
            if (c.red() > 120 && c.red() > c.green() + 40 && c.green() > c.blue() + 20) {
                ++shot.orange;
                shot.left = std::min(shot.left, x), shot.right = std::max(shot.right, x);
                shot.top = std::min(shot.top, y), shot.bottom = std::max(shot.bottom, y);
            }
        }
    }
    return shot;
}

TEST_F(RobotViewerWindowTest, ShowsTheArmOnTheBackground) {
    Qt3DRobotViewer& viewer = open();
    Qt3DExtras::Qt3DWindow* window = viewer.window();
    // The software renderer may take its time over the first frame; the frame steps go on meanwhile.
    QImage image;
    const bool rendered = QTest::qWaitFor(
        [&] {
            viewer.step_frame();
            const QPixmap grab = window->screen()->grabWindow(window->winId());
            image = grab.toImage().convertToFormat(QImage::Format_RGB32);
            return look_at(image).rendered();
        },
        WAIT_LIMIT_MS);
    EXPECT_TRUE(rendered) << "the arm on its background within " << WAIT_LIMIT_MS << " ms";
    image.save(QStringLiteral(ROBOT_VIEWER_TEST_OUTPUT_DIR "/robot_viewer_screenshot.png"));
    ASSERT_FALSE(image.isNull());

    const Shot shot = look_at(image);
    EXPECT_GT(shot.background, shot.pixels / 2) << "the background colour fills most of the window";
    EXPECT_GT(shot.orange, shot.pixels / 100) << "the arm's orange links are visible";
    // Standing at home, the arm is a tall shape in the middle of the view.
    EXPECT_GT(shot.bottom - shot.top, image.height() / 3);
    EXPECT_LT(shot.right - shot.left, (shot.bottom - shot.top));
    EXPECT_NEAR((shot.left + shot.right) / 2.0, image.width() / 2.0, image.width() / 8.0);
}

TEST_F(RobotViewerWindowTest, GripperTipAgreesWithForwardKinematics) {
    namespace kinematics = manipulator_sdk::kinematics;
    // The library's tables from the shipped calibration, which the model was generated from.
    kinematics::set_calibration_path(ROBOT_VIEWER_CALIBRATION);
    ASSERT_EQ(kinematics::calibration_path(), std::string(ROBOT_VIEWER_CALIBRATION));
    Qt3DRobotViewer& viewer = open();
    Qt3DCore::QEntity* wrist = find_node(viewer.robot(), QStringLiteral("wrist"));
    ASSERT_NE(wrist, nullptr);
    // The model's own gripper, closed on a part: the tip is as far up the wrist link as its
    // geometry goes.
    viewer.set_target(4, kinematics::safe_range(4).first.as_double());
    viewer.advance_angles(3.0);
    const float tip_along_wrist = reach_up(wrist);
    EXPECT_NEAR(tip_along_wrist, kinematics::L3().as_double(), 0.5);

    std::mt19937 random(20240607);
    for (int pose = 0; pose < 50; ++pose) {
        double servo[5];
        for (int j = 0; j < 5; ++j) {
            const auto [low, high] = kinematics::safe_range(j);
            servo[j] = std::uniform_real_distribution<double>(low, high)(random);
            viewer.set_target(j, servo[j]);
        }
        viewer.advance_angles(3.0);
        kinematics::JointTable<manipulator_sdk::Number> servo_angles;
        for (int j = 0; j < 4; ++j) {
            ASSERT_EQ(viewer.ramp().current_angle(j), servo[j]);
            servo_angles.emplace_back(j, servo[j]);
        }
        const kinematics::JointTable<double> theta = kinematics::servo_to_joint_angles(servo_angles);
        const kinematics::Pose pose_of_tip = kinematics::forward_kinematics(theta[0].second, theta[1].second,
                                                                            theta[2].second, theta[3].second);
        const QVector3D model_tip = arm_frame(world_matrix(wrist).map(QVector3D(0, tip_along_wrist, 0)));
        const QVector3D expected(float(pose_of_tip.x), float(pose_of_tip.y), float(pose_of_tip.z));
        EXPECT_LT((model_tip - expected).length(), 0.5f)
            << "servo " << servo[0] << " " << servo[1] << " " << servo[2] << " " << servo[3] << ": model ("
            << model_tip.x() << ", " << model_tip.y() << ", " << model_tip.z() << "), kinematics ("
            << expected.x() << ", " << expected.y() << ", " << expected.z() << ")";
    }
}

// Over the gripper's whole safe range the fingers stay on their own sides of the arm's plane, and
// at the range's closed end they hold a small part between them. The two ends are also shot from
// the side, looking along the fingers' hinges, into the test's output directory.
TEST_F(RobotViewerWindowTest, FingersNeverCrossAndCloseOnASmallPart) {
    namespace kinematics = manipulator_sdk::kinematics;
    kinematics::set_calibration_path(ROBOT_VIEWER_CALIBRATION);
    ASSERT_EQ(kinematics::calibration_path(), std::string(ROBOT_VIEWER_CALIBRATION));
    const double closed = kinematics::safe_range(4).first.as_double();
    const double open_wide = kinematics::safe_range(4).second.as_double();
    // The width of a small part, in millimetres.
    constexpr float SMALLEST_PART_MM = 5.0f, LARGEST_SMALL_PART_MM = 20.0f;

    Qt3DRobotViewer& viewer = open();
    Qt3DCore::QEntity* wrist = find_node(viewer.robot(), QStringLiteral("wrist"));
    Qt3DCore::QEntity* left = find_node(viewer.robot(), QStringLiteral("gripper_left"));
    Qt3DCore::QEntity* right = find_node(viewer.robot(), QStringLiteral("gripper_right"));
    ASSERT_TRUE(wrist && left && right);
    // A finger's points across the arm, along its y axis (the left finger's side is +y).
    auto across = [&](Qt3DCore::QEntity* finger) {
        const QMatrix4x4 to_wrist = world_matrix(wrist).inverted() * world_matrix(finger);
        std::vector<float> ys;
        for (const QVector3D& point : vertices(finger)) ys.push_back(arm_frame(to_wrist.map(point)).y());
        return std::pair(*std::min_element(ys.begin(), ys.end()), *std::max_element(ys.begin(), ys.end()));
    };
    // Whole degrees from one end of the range to the other, both ends included.
    for (double servo = closed;; servo = std::min(servo + 1.0, open_wide)) {
        viewer.set_target(4, servo);
        viewer.advance_angles(3.0);
        ASSERT_EQ(viewer.ramp().current_angle(4), servo);
        const float left_nearest = across(left).first;
        const float right_nearest = across(right).second;
        EXPECT_GT(left_nearest, 0.0f) << "the left finger crosses the arm's plane at " << servo;
        EXPECT_LT(right_nearest, 0.0f) << "the right finger crosses the arm's plane at " << servo;
        if (servo == closed) {
            EXPECT_GE(left_nearest - right_nearest, SMALLEST_PART_MM) << "room for a part at " << servo;
            EXPECT_LE(left_nearest - right_nearest, LARGEST_SMALL_PART_MM) << "a part held at " << servo;
        }
        if (servo == open_wide) break;
    }

    // The shots: the gripper from the arm's front, its fingers' hinges pointing at the camera.
    Qt3DExtras::Qt3DWindow* window = viewer.window();
    auto grab = [&] { return window->screen()->grabWindow(window->winId()).toImage(); };
    QImage shot = grab().convertToFormat(QImage::Format_RGB32);
    const QVector3D centre =
        world_matrix(wrist).map(QVector3D(0, 0.7f * float(kinematics::L3().as_double()), 0));
    Qt3DRender::QCamera* camera = window->camera();
    camera->setUpVector(QVector3D(0, 1, 0));
    camera->setPosition(centre + QVector3D(float(kinematics::L3().as_double()) * 3.0f, 0, 0));
    camera->setViewCenter(centre);
    for (const double servo : {closed, open_wide}) {
        viewer.set_target(4, servo);
        viewer.advance_angles(3.0);
        // The software renderer takes its time: shot once the gripper shows, changed and settled.
        QImage previous;
        const bool rendered = QTest::qWaitFor(
            [&] {
                viewer.step_frame();
                const QImage image = grab().convertToFormat(QImage::Format_RGB32);
                const Shot seen = look_at(image);
                const bool settled =
                    seen.background < seen.pixels * 99 / 100 && image == previous && image != shot;
                previous = image;
                return settled;
            },
            WAIT_LIMIT_MS);
        EXPECT_TRUE(rendered) << "the gripper at " << servo << " within " << WAIT_LIMIT_MS << " ms";
        shot = previous;
        shot.save(QStringLiteral(ROBOT_VIEWER_TEST_OUTPUT_DIR "/gripper_side_%1.png").arg(servo));
    }
}

TEST_F(RobotViewerWindowTest, ServoAnglesTurnTheirNodesAboutTheirAxes) {
    struct Case {
        int joint;
        double servo;
        const char* node;
        Axis axis;
        float degrees;
    };
    const Case cases[] = {
        {4, 120.0, "gripper_left", Axis::pitch, -30.0f}, {4, 120.0, "gripper_right", Axis::pitch, 30.0f},
        {0, 0.0, "turntable", Axis::heading, -90.0f},    {1, 180.0, "shoulder", Axis::roll, 90.0f},
        {2, 45.5, "forearm", Axis::roll, -44.5f},        {3, 90.0, "wrist", Axis::roll, 0.0f},
    };
    Qt3DRobotViewer& viewer = open();
    for (const Case& c : cases) {
        viewer.set_targets_home();
        viewer.set_target(c.joint, c.servo);
        viewer.advance_angles(3.0);
        Qt3DCore::QEntity* node = find_node(viewer.robot(), QString::fromLatin1(c.node));
        ASSERT_NE(node, nullptr);
        EXPECT_TRUE(same_rotation(node_transform(node)->rotation(), axis_rotation(c.axis, c.degrees)))
            << c.node << " at servo " << c.servo;
    }
}

TEST_F(RobotViewerWindowTest, FramesRampOnTheTimeBetweenThem) {
    Qt3DRobotViewer& viewer = open();
    viewer.set_target(0, 0.0);
    viewer.set_target(1, 100.0);
    EXPECT_EQ(viewer.ramp().current_angle(0), 90.0) << "nothing moves before a frame";
    // Each 12 ms of frame time is a tick of 2 degrees, whatever the frames' number.
    struct Frame {
        std::chrono::milliseconds after_previous;
        double column, shoulder;
        const char* why;
    };
    const Frame frames[] = {
        {50ms, 82.0, 98.0, "the first frame spends the time since the opening: 4 ticks, 2 ms left"},
        {9ms, 82.0, 98.0, "11 ms are no tick yet"},
        {2ms, 80.0, 100.0, "with the 11 ms left, 13 ms are a tick: the shoulder lands on 100"},
        {0ms, 80.0, 100.0, "a frame at the same time moves nothing"},
        {1s, 0.0, 100.0, "a long frame takes the column to its target and no further"},
    };
    for (const Frame& frame : frames) {
        m_now += frame.after_previous;
        viewer.step_frame();
        EXPECT_EQ(viewer.ramp().current_angle(0), frame.column) << frame.why;
        EXPECT_EQ(viewer.ramp().current_angle(1), frame.shoulder) << frame.why;
    }
}

TEST_F(RobotViewerWindowTest, ClosingEndsOnlyTheEmulatorAndANewOneOpensAfter) {
    Qt3DRobotViewer& viewer = open();
    QPointer<QWindow> window = viewer.window();
    viewer.set_target(0, 10.0);
    m_now += 100ms;
    run_frames(viewer, 3);
    const double column = viewer.ramp().current_angle(0);
    EXPECT_EQ(column, 74.0) << "an open emulator steps: 8 ticks in 100 ms";

    window->close();
    QCloseEvent second_request;  // a second request before the window is gone acts no more
    QCoreApplication::sendEvent(window, &second_request);
    EXPECT_TRUE(viewer.closed());
    EXPECT_EQ(viewer.window(), nullptr);

    viewer.set_target(0, 20.0);
    EXPECT_EQ(viewer.ramp().target_angle(0), 20.0) << "targets are still recorded";
    m_now += 100ms;
    run_frames(viewer, 3);
    EXPECT_EQ(viewer.ramp().current_angle(0), column) << "a closed emulator does not step";
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, WAIT_LIMIT_MS))
        << "the closed window is released";

    // The host empties its slot and opens a new emulator.
    viewer.destroy();
    m_viewer.reset();
    EXPECT_EQ(qt3d_windows(), 0);
    Qt3DRobotViewer& reopened = open();
    EXPECT_FALSE(reopened.closed());
    EXPECT_EQ(reopened.ramp().current_angle(0), 90.0);
    run_frames(reopened, 6);
    EXPECT_EQ(qt3d_windows(), 1);
}

TEST_F(RobotViewerWindowTest, ClosingTheEmulatorLeavesTheDeskRunning) {
    QWindow desk;
    desk.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&desk));
    ASSERT_TRUE(QGuiApplication::quitOnLastWindowClosed());
    Qt3DRobotViewer& viewer = open();

    // Half a second after the close leaves time for a wrong quit to end the loop first.
    bool desk_survived = false;
    QTimer::singleShot(100, &desk, [&] {
        viewer.window()->close();
        QTimer::singleShot(500, &desk, [&] {
            desk_survived = true;
            QCoreApplication::exit(0);
        });
    });
    QTimer::singleShot(WAIT_LIMIT_MS, &desk, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(desk_survived);
    EXPECT_TRUE(viewer.closed());
    EXPECT_TRUE(desk.isVisible());
}

// Qt 3D's window sets the process's default surface format to its own multisampled one, whose
// OpenGL contexts Mesa's software driver never wholly frees; each later window's probes would take
// it from there.
TEST_F(RobotViewerWindowTest, OpeningLeavesTheApplicationsSurfaceFormatAndDrawsSingleSampled) {
    const QSurfaceFormat application_format = QSurfaceFormat::defaultFormat();
    for (int opening = 0; opening < 2; ++opening) {
        Qt3DRobotViewer& viewer = open();
        EXPECT_EQ(QSurfaceFormat::defaultFormat(), application_format) << "opening " << opening;
        EXPECT_LE(viewer.window()->format().samples(), 0) << "opening " << opening;
        viewer.destroy();
        m_viewer.reset();
    }
}

TEST_F(RobotViewerWindowTest, DestroyReleasesTheWindowAndMayBeRepeated) {
    Qt3DRobotViewer& viewer = open();
    EXPECT_EQ(qt3d_windows(), 1);
    viewer.destroy();
    EXPECT_EQ(qt3d_windows(), 0);
    viewer.destroy();
    viewer.step_frame();
}

TEST_F(RobotViewerWindowTest, MissingNodesArePrintedOnceAndStayStill) {
    struct Case {
        QStringList nodes;
        std::string line;
        int still_joint;
        int moving_joint;
        const char* moving_node;
    };
    const Case cases[] = {
        {{QStringLiteral("turntable"), QStringLiteral("shoulder"), QStringLiteral("forearm"),
          QStringLiteral("gripper_left"), QStringLiteral("gripper_right")},
         "robot_viewer: не найден узел 'wrist' (сустав 3)\n",
         3,
         1,
         "shoulder"},
        {{QStringLiteral("turntable"), QStringLiteral("shoulder"), QStringLiteral("forearm"),
          QStringLiteral("wrist"), QStringLiteral("gripper_right")},
         "robot_viewer: не найден узел 'gripper_left' (захват)\n",
         4,
         4,
         "gripper_right"},
    };
    for (const Case& c : cases) {
        const QString path = model_path(data_dir_with_model(test::glb_bytes(test::chain_model(c.nodes))));
        testing::internal::CaptureStdout();
        Qt3DRobotViewer& viewer = open(path);
        viewer.set_target(c.still_joint, 150.0);
        viewer.set_target(c.moving_joint, 150.0);
        run_frames(viewer, 3);
        viewer.advance_angles(3.0);
        ASSERT_TRUE(manipulator_sdk::flush_posted_lines(30.0));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        Qt3DCore::QEntity* moving = find_node(viewer.robot(), QString::fromLatin1(c.moving_node));
        EXPECT_FALSE(node_transform(moving)->rotation().isIdentity()) << c.moving_node << " still moves";
        viewer.destroy();
    }
}

// The module as the desk loads it: a shared library and one entry point.
class RobotViewerModuleTest : public RobotViewerWindowTest {
protected:
    void SetUp() override {
        m_library.setFileName(QStringLiteral(ROBOT_VIEWER_MODULE_PATH));
        ASSERT_TRUE(m_library.load()) << m_library.errorString().toStdString();
        m_create = reinterpret_cast<CreateFunction>(m_library.resolve(ENTRY_POINT_NAME));
        ASSERT_NE(m_create, nullptr);
    }

    // Calls the entry point; the viewer, if any, is owned by the test.
    std::unique_ptr<RobotViewer> create(const QString& data_dir, CreateStatus& status, std::string& message) {
        return std::unique_ptr<RobotViewer>(m_create(data_dir.toUtf8().constData(), &status, &message));
    }

    QLibrary m_library;
    CreateFunction m_create = nullptr;
};

TEST_F(RobotViewerModuleTest, MissingModelGivesTheTwoLineTextAndNoWindow) {
    CreateStatus status = CreateStatus::ok;
    std::string message;
    EXPECT_EQ(create(m_dir.path(), status, message), nullptr);
    EXPECT_EQ(status, CreateStatus::model_not_found);
    const std::string path =
        QDir(m_dir.path()).absoluteFilePath(QStringLiteral("assets/my_robot.glb")).toStdString();
    EXPECT_EQ(message, "Не найдена модель " + path +
                           ".\nЭкспортируй манипулятор из Blender в glTF Binary (.glb) и положи файл как "
                           "pc_app/assets/my_robot.glb (см. pc_app/assets/README.md).");
    // A window is listed from its making on (see BuildsAViewerThatStepsAndReleases).
    EXPECT_TRUE(QGuiApplication::topLevelWindows().isEmpty());
}

TEST_F(RobotViewerModuleTest, CorruptModelFailsWithoutAWindow) {
    test::TestModel model = test::triangle_model();
    QJsonArray nodes = model.document[QStringLiteral("nodes")].toArray();
    QJsonObject shoulder = nodes[1].toObject();
    shoulder[QStringLiteral("children")] = QJsonArray{0};
    nodes[1] = shoulder;
    model.document[QStringLiteral("nodes")] = nodes;
    CreateStatus status = CreateStatus::ok;
    std::string message;
    EXPECT_EQ(create(data_dir_with_model(test::glb_bytes(model)), status, message), nullptr);
    EXPECT_EQ(status, CreateStatus::failed);
    EXPECT_NE(message.find("не удалось загрузить модель"), std::string::npos) << message;
    // A window is listed from its making on (see BuildsAViewerThatStepsAndReleases).
    EXPECT_TRUE(QGuiApplication::topLevelWindows().isEmpty());
}

TEST_F(RobotViewerModuleTest, BuildsAViewerThatStepsAndReleases) {
    CreateStatus status = CreateStatus::failed;
    std::string message = "untouched";
    std::unique_ptr<RobotViewer> viewer = create(QStringLiteral(ROBOT_VIEWER_DATA_DIR), status, message);
    ASSERT_NE(viewer, nullptr) << message;
    EXPECT_EQ(status, CreateStatus::ok);
    EXPECT_EQ(message, "");
    EXPECT_EQ(qt3d_windows(), 1) << "listed as soon as the entry point returns";
    viewer->set_target(4, 60.0);
    viewer->set_targets_home();
    run_frames(*viewer, 6);
    EXPECT_FALSE(viewer->closed());
    viewer->destroy();
    EXPECT_EQ(qt3d_windows(), 0);
}

}  // namespace
}  // namespace robot_viewer

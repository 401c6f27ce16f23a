// The simulated controller: what set_joint keeps and when it warns, joints it has no servo for,
// angles without a whole value, the kept angles through home, the commands that do nothing, and
// calls from several threads at once.

#include "sim_controller.h"

#include <QTest>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include "gui_test_access.h"
#include "manipulator_sdk/kinematics.h"

using manipulator_desk::SimController;

namespace {

// Joint 1 limited to 80..100, joint 2 with fractional limits, the others without an entry.
const char CALIBRATION[] = R"({"joint_safe_range_deg": {"1": [80, 100], "2": [10.5, 170.7]}})";

// Five entries, one per joint 0..4; all(90) is the pose a fresh SimController reports, so a test
// builds its expected pose from it and overwrites one joint.
std::vector<int> all(int angle) { return std::vector<int>(5, angle); }

// The lines waiting on a queue, taken off it.
QStringList drain(manipulator_sdk::LineQueue& queue) {
    // get_nowait gives an empty optional once the queue is empty, which ends the loop; the lines
    // are removed, so a later drain sees only lines put after this one.
    QStringList lines;
    while (auto line = queue.get_nowait()) lines.append(QString::fromStdString(*line));
    return lines;
}

}  // namespace

// The calibration is installed once for the whole process, while each test function gets its own
// queue and simulator through init().
class SimControllerTest : public QObject {
    Q_OBJECT

    std::shared_ptr<manipulator_sdk::LineQueue> m_incoming;
    std::unique_ptr<SimController> m_sim;

private slots:
    // Must run before anything loads the kinematics tables, since use_calibration fails once they
    // are loaded; the QCOMPARE shows joint 1's upper limit from the JSON is in effect.
    void initTestCase() {
        QVERIFY(manipulator_desk::testing::use_calibration(CALIBRATION));
        QCOMPARE(manipulator_sdk::kinematics::safe_range(1).second.as_double(), 100.0);
    }

    // Runs before every test function, so angles restart at 90 and no warning left on the queue by
    // an earlier function is seen.
    void init() {
        m_incoming = std::make_shared<manipulator_sdk::LineQueue>();
        m_sim = std::make_unique<SimController>(m_incoming);
    }

    // Each row traces rounding before comparison: 100.5 rounds to 100 and needs no cut, while
    // 100.6 rounds to 101 and is cut to 100 with a warning naming 101; 79.5 rounds to 80 and
    // passes, 79.4 rounds to 79 and warns.
    void set_joint_keeps_and_warns_data() {
        QTest::addColumn<int>("joint");
        QTest::addColumn<double>("angle");
        QTest::addColumn<int>("kept");
        QTest::addColumn<QString>("warning");
        const QString none;
        QTest::newRow("far above the range")
            << 1 << 150.0 << 100 << "WARN сустав 1: 150 вне [80,100], подрезан до 100";
        QTest::newRow("half a degree above is no cut") << 1 << 100.5 << 100 << none;
        QTest::newRow("more than half above")
            << 1 << 100.6 << 100 << "WARN сустав 1: 101 вне [80,100], подрезан до 100";
        QTest::newRow("half rounds down to even") << 1 << 92.5 << 92 << none;
        QTest::newRow("half rounds up to even") << 1 << 93.5 << 94 << none;
        QTest::newRow("below the range")
            << 1 << 79.4 << 80 << "WARN сустав 1: 79 вне [80,100], подрезан до 80";
        QTest::newRow("half below the range") << 1 << 79.5 << 80 << none;
        QTest::newRow("lower limit itself") << 1 << 80.0 << 80 << none;
        QTest::newRow("joint without an entry: 0..180")
            << 0 << 200.0 << 180 << "WARN сустав 0: 200 вне [0,180], подрезан до 180";
        QTest::newRow("just below zero") << 0 << -0.4 << 0 << none;
        QTest::newRow("gripper without an entry")
            << 4 << 181.0 << 180 << "WARN сустав 4: 181 вне [0,180], подрезан до 180";
        // A fractional limit is cut toward zero, and printed rounded halves to even.
        QTest::newRow("fractional upper limit")
            << 2 << 175.0 << 170 << "WARN сустав 2: 175 вне [10,171], подрезан до 170";
        QTest::newRow("fractional lower limit") << 2 << 10.0 << 10 << none;
        QTest::newRow("far below a fractional limit")
            << 2 << 0.0 << 10 << "WARN сустав 2: 0 вне [10,171], подрезан до 10";
    }
    void set_joint_keeps_and_warns() {
        QFETCH(int, joint);
        QFETCH(double, angle);
        QFETCH(int, kept);
        QFETCH(QString, warning);
        // The simulator frames nothing, so a successful set_joint returns no frame.
        QCOMPARE(m_sim->set_joint(joint, angle), std::nullopt);
        std::vector<int> expected = all(90);
        expected[std::size_t(joint)] = kept;
        QCOMPARE(m_sim->get_positions(), std::optional(expected));
        QCOMPARE(drain(*m_incoming), warning.isEmpty() ? QStringList() : QStringList{warning});
    }

    void joint_without_a_servo_data() {
        QTest::addColumn<int>("joint");
        QTest::addColumn<double>("angle");
        QTest::addColumn<QString>("warning");
        // Joints outside 0..4 are checked against the default 0..180, so 90 passes without a
        // warning before the throw.
        QTest::newRow("one past the gripper") << 5 << 90.0 << QString();
        QTest::newRow("negative") << -1 << 90.0 << QString();
        // The warning step comes before the failure.
        QTest::newRow("out of 0..180 too") << 7 << 200.0 << "WARN сустав 7: 200 вне [0,180], подрезан до 180";
    }
    // After the throw the pose is still all 90: a refused joint changes no kept angle.
    void joint_without_a_servo() {
        QFETCH(int, joint);
        QFETCH(double, angle);
        QFETCH(QString, warning);
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, m_sim->set_joint(joint, angle));
        QCOMPARE(m_sim->get_positions(), std::optional(all(90)));
        QCOMPARE(drain(*m_incoming), warning.isEmpty() ? QStringList() : QStringList{warning});
    }

    // Joint 1 is first set to 95 so that the final pose shows a refused angle leaves the previous
    // value in place instead of resetting it.
    void nan_or_infinite_angle_is_refused() {
        m_sim->set_joint(1, 95);
        const double inf = std::numeric_limits<double>::infinity();
        for (double angle : {std::nan(""), inf, -inf}) {
            try {
                m_sim->set_joint(1, angle);
                QFAIL("no error");
            } catch (const std::invalid_argument& e) {
                // The message is also printed on failure through QVERIFY2's second argument.
                QVERIFY2(QString::fromUtf8(e.what()).startsWith(QStringLiteral("сустав 1: угол ")), e.what());
            }
        }
        QCOMPARE(m_sim->get_positions(), std::optional(std::vector<int>{90, 95, 90, 90, 90}));
        QCOMPARE(drain(*m_incoming), QStringList());
    }

    void home_and_positions() {
        QCOMPARE(m_sim->get_positions(), std::optional(all(90)));
        m_sim->set_joint(2, 95);
        // Joint 0 has no calibration entry, so 10 lies inside 0..180 and is kept unchanged; 95
        // lies inside joint 2's 10..170.
        m_sim->set_joint(0, 10);
        // At once, whatever the time-out.
        QCOMPARE(m_sim->get_positions(0.0), std::optional(std::vector<int>{10, 90, 95, 90, 90}));
        m_sim->home();
        QCOMPARE(m_sim->get_positions(), std::optional(all(90)));
    }

    // An angle is set first so that the final comparison shows none of the following calls
    // disturbs the kept pose.
    void other_commands_do_nothing() {
        m_sim->set_joint(3, 120);
        QVERIFY(!m_sim->is_connected());
        QCOMPARE(m_sim->send("GET"), std::string());
        m_sim->stop();
        m_sim->hold();
        m_sim->hold(2);
        m_sim->release();
        m_sim->release(4);
        QCOMPARE(m_sim->seconds_since_rx(), 0.0);
        QCOMPARE(m_sim->get_positions(), std::optional(std::vector<int>{90, 90, 90, 120, 90}));
        // 120 lies inside joint 3's default 0..180, so not even a warning reaches the queue.
        QVERIFY(m_incoming->empty());
        // incoming() is the very queue handed to the constructor in init().
        QCOMPARE(&m_sim->incoming(), m_incoming.get());
    }

    void calls_from_several_threads() {
        // A run sets joints while the main thread homes and reads: every copy is a whole pose of
        // whole angles, and every warning arrives once.
        std::atomic<bool> done{false};
        std::thread run([&] {
            // i % 5 gives each joint 400 of the 2000 calls, alternating 60 and 150; both lie
            // outside joint 1's 80..100 and inside every other joint's range.
            for (int i = 0; i < 2000; ++i) m_sim->set_joint(i % 5, i % 2 ? 60.0 : 150.0);
            done = true;
        });
        int reads = 0;
        // The reads == 0 term forces at least one read even if the run finishes before this loop
        // starts.
        while (!done || reads == 0) {
            m_sim->home();
            const std::optional<std::vector<int>> positions = m_sim->get_positions();
            QVERIFY(positions && positions->size() == 5);
            ++reads;
        }
        // Joined before draining so that every warning of the run is already on the queue.
        run.join();
        // Only joint 1 is cut, on every one of its 400 calls.
        QCOMPARE(drain(*m_incoming).size(), 400);
    }
};

// A GUI-less main suffices, since SimController needs no widgets.
QTEST_GUILESS_MAIN(SimControllerTest)
#include "sim_controller_test.moc"

/*
 * Helpers the window tests share: finding buttons by text, sending key presses, fixture timings,
 * and DeskFixture, which wires a ManipulatorGUI's services to its own fields so that a test
 * changes the ports, clock, file answer or controller by assigning them. Its waits run the event
 * loop until a poll timer has fired or the fake controller's queue has emptied, so a test sees the
 * window's reaction before it checks. use_calibration writes a calibration file into a
 * process-wide temporary directory and points the library at it.
 */
#include "gui_test_access.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "manipulator_sdk/kinematics.h"
#include "manipulator_sdk/protocol.h"

namespace manipulator_desk::testing {

// Gives the first match in findChildren order, or nullptr when no button carries the text.
QPushButton* button(const QWidget& window, const QString& text) {
    const auto buttons = window.findChildren<QPushButton*>();
    for (QPushButton* candidate : buttons) {
        if (candidate->text() == text) return candidate;
    }
    return nullptr;
}

// The joint is the position among buttons with the arrow's text, in findChildren order; nullptr
// when there are fewer matches.
QPushButton* arrow(const QWidget& window, int joint, int direction) {
    const QString text = direction > 0 ? QStringLiteral("▶") : QStringLiteral("◀");
    int index = 0;
    const auto buttons = window.findChildren<QPushButton*>();
    for (QPushButton* candidate : buttons) {
        // Because && short-circuits, index advances only on buttons with the arrow's text.
        if (candidate->text() == text && index++ == joint) return candidate;
    }
    return nullptr;
}

void press_key(QWidget* widget, const QString& text, Qt::KeyboardModifiers modifiers) {
    // The key code is the upper-cased first character, so "s" gives Qt::Key_S; the text must not
    // be empty.
    const auto key = static_cast<Qt::Key>(text.toUpper().at(0).unicode());
    QTest::sendKeyEvent(QTest::Press, widget, key, text, modifiers);
    QTest::sendKeyEvent(QTest::Release, widget, key, text, modifiers);
}

DeskTimings fixture_timings() {
    // Longer than any test runs.
    constexpr int HOUR_MS = 3'600'000;
    DeskTimings timings;
    timings.status_poll_ms = HOUR_MS;
    // One hour in seconds, 3600.
    timings.connect_timeout_s = HOUR_MS / 1000.0;
    return timings;
}

namespace {

// Waits until `timer` has timed out `count` more times; the poll that it runs has then ended.
void wait_timeouts(QTimer* timer, int count) {
    // The spy is made before waiting, so only timeouts after this call are counted.
    QSignalSpy timeouts(timer, &QTimer::timeout);
    QTRY_VERIFY_WITH_TIMEOUT(timeouts.size() >= count, EFFECT_TIMEOUT_MS);
}

}  // namespace

DeskFixture::DeskFixture(QList<PortRecord> listed) : ports(std::move(listed)) {}

DeskFixture::~DeskFixture() = default;

ManipulatorGUI& DeskFixture::build() {
    DeskServices services;
    // Every call gives the same shared controller, so the test keeps hold of what the window uses.
    services.make_controller = [this] { return controller; };
    services.list_ports = [this] { return ports; };
    // The clock reads now on each call, so assigning now moves the window's time.
    services.clock = [this] { return now; };
    services.load_viewer = load_viewer ? load_viewer : [this] { return viewer_module.load(); };
    // With data_dir empty the services keep their own default directory.
    if (!data_dir.isEmpty()) services.data_dir = [dir = data_dir] { return dir; };
    services.choose_file = [this](QWidget*, const FileRequest& request) {
        file_requests.append(request);
        // An empty chosen_file answers the dialog as cancelled.
        return chosen_file;
    };
    services.open_url = [this](const QUrl& url) {
        opened_urls.append(url);
        return true;
    };
    services.timings = timings;
    // The service lambdas capture this; gui is the last member, so it is destroyed before the
    // fields they read.
    gui = std::make_unique<ManipulatorGUI>(std::move(services));
    return *gui;
}

void DeskFixture::wait_poll(int count) { wait_timeouts(GuiTestAccess::incoming_poll_timer(*gui), count); }

void DeskFixture::wait_status_poll(int count) {
    wait_timeouts(GuiTestAccess::status_poll_timer(*gui), count);
}

void DeskFixture::receive(const QStringList& lines) {
    for (const QString& line : lines) controller->incoming().put(line.toStdString());
    // The poll runs on this thread and handles its lines in one go: once the queue is seen
    // empty, the poll that took them has ended.
    QTRY_VERIFY_WITH_TIMEOUT(controller->incoming().empty(), EFFECT_TIMEOUT_MS);
}

FakeViewerRecord& DeskFixture::open_emulator() {
    const std::size_t before = viewer_module.viewers.size();
    button(*gui, QStringLiteral("Открыть 3D-эмулятор"))->click();
    // The lambda gives QCOMPARE a void function to return from on failure.
    [&] { QCOMPARE(viewer_module.viewers.size(), before + 1); }();
    return *viewer_module.viewers.back();
}

bool DeskFixture::wait_run_end(int timeout_ms) {
    // After the run thread ends, one more incoming poll lets the window log the run's outcome
    // line.
    if (!QTest::qWaitFor([this] { return !gui->session().is_running(); }, timeout_ms)) return false;
    wait_poll();
    return true;
}

PortRecord plain_port(const QString& device) {
    PortRecord port;
    port.device = device;
    return port;
}

QString framed(const std::string& command) { return QString::fromStdString(manipulator_sdk::frame(command)); }

QByteArray read_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_bytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QStringList sent(const FakeArmController& controller) {
    QStringList frames;
    for (const std::string& frame : controller.sent()) frames.append(QString::fromStdString(frame));
    return frames;
}

QList<double> targets(const FakeViewerRecord& viewer) {
    QList<double> list;
    // -1 stands for a joint that got no target.
    for (const std::optional<double>& target : viewer.targets) list.append(target.value_or(-1.0));
    return list;
}

bool use_calibration(const QByteArray& json) {
    // Static, so the directory and its file stay for the rest of the process, as long as the
    // library may read them.
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("calibration.json"));
    QFile file(path);
    // False when the file cannot be opened or is written short.
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size()) return false;
    file.close();
    return manipulator_sdk::kinematics::set_calibration_path(path.toStdString());
}

}  // namespace manipulator_desk::testing

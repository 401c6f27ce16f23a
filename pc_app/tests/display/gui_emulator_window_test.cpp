// The desk with the real emulator module under a (virtual) display: opening it from the button,
// a second request, closing its window, a missing model, a module that cannot be loaded, and the
// desk's close taking the emulator with it.

#include <QApplication>
#include <QDir>
#include <QLibrary>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "gui_test_access.h"

using namespace manipulator_desk;
using manipulator_desk::testing::DeskFixture;

namespace {

const QString OPEN = QStringLiteral("Открыть 3D-эмулятор");

// How long to wait for what the event loop, the window system and the renderer do: a busy machine
// is slow at it, never wrong.
constexpr int WAIT_LIMIT_MS = 30000;

// The emulator's windows on screen.
QList<QWindow*> emulator_windows() {
    QList<QWindow*> windows;
    const QWindowList all = QGuiApplication::topLevelWindows();
    for (QWindow* window : all) {
        if (window->inherits("Qt3DExtras::Qt3DWindow")) windows.append(window);
    }
    return windows;
}

}  // namespace

class GuiEmulatorWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DeskFixture> m_desk;

    // A desk that loads the module as the desk program does, shown on screen.
    ManipulatorGUI& desk(const QString& data_dir = QString()) {
        m_desk = std::make_unique<DeskFixture>();
        m_desk->load_viewer = [] { return load_viewer_module(viewer_module_dir()); };
        m_desk->data_dir = data_dir;
        ManipulatorGUI& gui = m_desk->build();
        gui.show();
        [&] { QVERIFY(QTest::qWaitForWindowExposed(&gui, WAIT_LIMIT_MS)); }();
        return gui;
    }

    void press_open() { testing::button(*m_desk->gui, OPEN)->click(); }

private slots:
    void cleanup() {
        m_desk.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void opens_from_the_button_and_only_once() {
        ManipulatorGUI& gui = desk();
        press_open();
        QVERIFY2(gui.session().viewer() != nullptr, qPrintable(testing::status(gui)));
        // The window is listed as soon as the press has returned.
        QCOMPARE(emulator_windows().size(), 1);
        QVERIFY(QTest::qWaitForWindowExposed(emulator_windows().constFirst(), WAIT_LIMIT_MS));
        QCOMPARE(testing::status(gui), QStringLiteral("Не подключено"));
        QCOMPARE(testing::log(gui), QString());

        press_open();
        QCOMPARE(testing::status(gui), QStringLiteral("3D-эмулятор уже открыт"));
        QCOMPARE(emulator_windows().size(), 1);
    }

    void closing_its_window_leaves_the_desk_and_a_new_one_opens_after() {
        ManipulatorGUI& gui = desk();
        press_open();
        QCOMPARE(emulator_windows().size(), 1);
        QPointer<QWindow> window = emulator_windows().constFirst();
        QVERIFY(QTest::qWaitForWindowExposed(window, WAIT_LIMIT_MS));

        // The user closes the emulator inside the application's own event loop, which must go on:
        // half a second after the close leaves time for a wrong quit to end the loop first.
        bool desk_survived = false;
        QTimer::singleShot(100, window, [&gui, &desk_survived, window] {
            window->close();
            QTimer::singleShot(500, &gui, [&desk_survived] {
                desk_survived = true;
                QCoreApplication::exit(0);
            });
        });
        QTimer::singleShot(WAIT_LIMIT_MS, &gui, [] { QCoreApplication::exit(1); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(desk_survived);
        QVERIFY(gui.isVisible());
        // The next frame step empties the slot and releases the emulator.
        QTRY_COMPARE_WITH_TIMEOUT(gui.session().viewer(), nullptr, WAIT_LIMIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), WAIT_LIMIT_MS);
        QCOMPARE(emulator_windows().size(), 0);

        press_open();
        QVERIFY(gui.session().viewer() != nullptr);
        QCOMPARE(emulator_windows().size(), 1);
        QVERIFY(QTest::qWaitForWindowExposed(emulator_windows().constFirst(), WAIT_LIMIT_MS));
    }

    void missing_model_shows_the_text_and_opens_no_window() {
        QTemporaryDir empty;
        ManipulatorGUI& gui = desk(empty.path());
        press_open();
        const QString text =
            QStringLiteral(
                "Не найдена модель %1.\nЭкспортируй манипулятор из Blender в glTF Binary (.glb) и положи "
                "файл как pc_app/assets/my_robot.glb (см. pc_app/assets/README.md).")
                .arg(QDir(empty.path()).absoluteFilePath(QStringLiteral("assets/my_robot.glb")));
        QCOMPARE(testing::status(gui), text);
        QCOMPARE(testing::log(gui), text + QLatin1Char('\n'));
        QCOMPARE(gui.session().viewer(), nullptr);
        // A window is listed as soon as the press has made it (see the first case).
        QCOMPARE(emulator_windows().size(), 0);
    }

    void module_that_cannot_be_loaded() {
        QTemporaryDir empty;
        m_desk = std::make_unique<DeskFixture>();
        m_desk->load_viewer = [dir = empty.path()] { return load_viewer_module(dir); };
        ManipulatorGUI& gui = m_desk->build();
        QLibrary absent(QDir(empty.path()).filePath(QStringLiteral("robot_viewer")));
        QVERIFY(!absent.load());
        press_open();
        QCOMPARE(testing::status(gui), QStringLiteral("Qt 3D не установлен: ") + absent.errorString());
        QCOMPARE(gui.session().viewer(), nullptr);
        QCOMPARE(emulator_windows().size(), 0);
    }

    void closing_the_desk_closes_the_emulator() {
        ManipulatorGUI& gui = desk();
        press_open();
        QCOMPARE(emulator_windows().size(), 1);
        gui.close();
        QCOMPARE(gui.session().viewer(), nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(emulator_windows().size(), 0);
    }
};

QTEST_MAIN(GuiEmulatorWindowTest)
#include "gui_emulator_window_test.moc"

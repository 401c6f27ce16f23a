/*
 * Builds and drops the window fixture for DeskTest's subclasses: desk() replaces any earlier
 * fixture with a new connected or unconnected one, shown_desk() also waits until the window is
 * active, and cleanup() drops the fixture after each test function.
 */
#include "desk_test.h"

#include <QTest>

namespace manipulator_desk::testing {

ManipulatorGUI& DeskTest::desk(bool connected, const DeskTimings& timings) {
    // The old fixture must be destroyed before the new one is made, because FakeViewerModule's
    // destructor clears the module pointer that the new module's constructor has just set.
    m_desk.reset();
    m_desk = std::make_unique<DeskFixture>();
    m_desk->controller->force_connected(connected);
    m_desk->timings = timings;
    return m_desk->build();
}

ManipulatorGUI& DeskTest::shown_desk(bool connected) {
    ManipulatorGUI& gui = desk(connected);
    gui.show();
    gui.activateWindow();
    // The lambda gives QVERIFY a void function to return from on failure, since this function
    // returns a reference.
    [&] { QVERIFY(QTest::qWaitForWindowActive(&gui)); }();
    return gui;
}

void DeskTest::cleanup() { m_desk.reset(); }

}  // namespace manipulator_desk::testing

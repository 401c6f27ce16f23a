#pragma once
// The base of a window test class whose test functions each build a window of their own: the
// fixture of the function under way, built connected or not, and dropped by cleanup().

#include <QObject>
#include <memory>

#include "gui_test_access.h"

namespace manipulator_desk::testing {

class DeskTest : public QObject {
    Q_OBJECT

protected:
    // A new window over a fake controller, connected or not; the previous fixture goes first,
    // since only one fake emulator module may exist at a time.
    ManipulatorGUI& desk(bool connected, const DeskTimings& timings = fixture_timings());
    // The same, shown and active: key presses reach only an active window.
    ManipulatorGUI& shown_desk(bool connected);

    // The exchange log's text and the script editor of the window.
    QString log() const { return testing::log(*m_desk->gui); }
    QPlainTextEdit* editor() const { return testing::code_editor(*m_desk->gui); }

    std::unique_ptr<DeskFixture> m_desk;

private slots:
    void cleanup();
};

}  // namespace manipulator_desk::testing

// Ports and connection: the port list, the connection worker with its watchdog and generation
// counter, and the disconnect.

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "gui.h"

namespace manipulator_desk {

void ManipulatorGUI::refresh_ports() {
    const QList<PortRecord> ports = m_services.list_ports();
    const QString current = m_port_combo->currentText();
    QStringList names;
    for (const PortRecord& port : ports) names.append(port.device);

    const QSignalBlocker quiet(m_port_combo);
    m_port_combo->clear();
    m_port_combo->addItems(names);
    // A selection that is still listed survives the refresh, board or not.
    QString chosen = current;
    if (!names.contains(current)) {
        chosen = pick_arduino_port(ports).value_or(names.isEmpty() ? QString() : names.first());
    }
    m_port_combo->setCurrentIndex(names.indexOf(chosen));
}

void ManipulatorGUI::toggle_connect() {
    // The controller's state decides, not the button's text.
    if (m_session.controller().is_connected())
        disconnect_board();
    else
        connect_board();
}

void ManipulatorGUI::connect_board() {
    const QString port = m_port_combo->currentText();
    if (port.isEmpty()) {
        m_status_label->setText(QStringLiteral("Порт не выбран"));
        return;
    }
    const int generation = m_session.start_connect(port);
    m_connect_btn->setEnabled(false);
    m_status_label->setText(QStringLiteral("Подключение к %1...").arg(port));

    // Precise: for seconds Qt would take a coarse timer, which may end the attempt 5 % early.
    QTimer::singleShot(static_cast<int>(m_services.timings.connect_timeout_s * 1000), Qt::PreciseTimer, this,
                       [this, generation] {
                           guarded("connection watchdog",
                                   [this, generation] { connect_watchdog(generation); });
                       });
}

void ManipulatorGUI::connect_watchdog(int generation) {
    if (!m_session.abandon_connect(generation)) return;
    m_connect_btn->setEnabled(true);
    m_connect_btn->setText(QStringLiteral("Подключить"));
    m_status_label->setText(watchdog_text());
}

QString ManipulatorGUI::watchdog_text() {
    return QStringLiteral("Порт не отвечает — передёрни USB и попробуй снова");
}

void ManipulatorGUI::handle_connect_result(const ConnectResult& result) {
    if (!m_session.accept_connect_result(result)) return;
    m_connect_btn->setEnabled(true);
    if (result.error) {
        m_status_label->setText(QStringLiteral("Ошибка: %1").arg(*result.error));
        return;
    }
    m_status_label->setText(QStringLiteral("Подключено: %1").arg(result.port));
    m_connect_btn->setText(QStringLiteral("Отключить"));
}

void ManipulatorGUI::disconnect_board() {
    m_session.disconnect();
    m_status_label->setText(QStringLiteral("Не подключено"));
    m_connect_btn->setText(QStringLiteral("Подключить"));
    m_connect_btn->setEnabled(true);
    m_status_ready->setText(QStringLiteral("—"));
}

}  // namespace manipulator_desk

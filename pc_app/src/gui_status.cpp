// Link supervision: the incoming poll that drains the hand-over queues and watches the link,
// the status poll, the status handler that reads the board's lines, and the status panel.

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui.h"
#include "manipulator_sdk/protocol.h"
#include "widget_size.h"

namespace manipulator_desk {

namespace {

// The label of a joint in the status panel: its name when short, else its last word.
QString short_joint_name(const QString& name) {
    if (name.size() <= 8) return name;
    const QString last = name.split(QLatin1Char(' '), Qt::SkipEmptyParts).last();
    return last.left(1).toUpper() + last.mid(1).toLower();
}

// A whole number in decimal: an optional sign and ASCII digits.
bool is_whole_number(const QString& text) {
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    return whole.match(text).hasMatch();
}

// The value of a whole number, saturated far outside any servo angle.
long long whole_value(const QString& text) {
    bool ok = false;
    const long long value = text.toLongLong(&ok);
    if (ok) return value;
    return text.startsWith(QLatin1Char('-')) ? std::numeric_limits<long long>::min()
                                             : std::numeric_limits<long long>::max();
}

}  // namespace

void ManipulatorGUI::build_status_panel(QWidget* frame) {
    auto* box = new QVBoxLayout(frame);
    box->setContentsMargins(8, 8, 8, 8);
    box->setSpacing(4);

    // The readiness field has a row of its own: its texts differ much in length, and the angle
    // cells must not shift sideways whenever it changes.
    auto* readiness = new QHBoxLayout;
    readiness->setSpacing(0);
    readiness->addWidget(new QLabel(QStringLiteral("Готовность:")));
    readiness->addSpacing(4);
    m_status_ready = new QLabel(QStringLiteral("—"));
    readiness->addWidget(m_status_ready);
    readiness->addStretch(1);
    box->addLayout(readiness);

    auto* angles = new QHBoxLayout;
    angles->setSpacing(0);
    for (std::size_t j = 0; j < JOINTS.size(); ++j) {
        angles->addWidget(
            new QLabel(short_joint_name(QString::fromUtf16(JOINTS[j].name)) + QLatin1Char(':')));
        angles->addSpacing(2);
        m_status_angles[j] = new QLabel(QStringLiteral("—"));
        m_status_angles[j]->setTextFormat(Qt::PlainText);
        m_status_angles[j]->setFixedWidth(chars_wide(m_status_angles[j], 4));
        angles->addWidget(m_status_angles[j]);
        angles->addSpacing(10);
    }
    angles->addStretch(1);
    box->addLayout(angles);

    auto* last_error = new QHBoxLayout;
    last_error->setSpacing(0);
    last_error->addWidget(new QLabel(QStringLiteral("Последняя ошибка:")));
    last_error->addSpacing(4);
    m_status_error = new QLabel(QStringLiteral("—"));
    m_status_error->setStyleSheet(QStringLiteral("color: #a00;"));
    m_status_error->setTextFormat(Qt::PlainText);
    // A long line from the board is cut at the window's edge instead of widening the window.
    m_status_error->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    last_error->addWidget(m_status_error, 1);
    box->addLayout(last_error);
}

void ManipulatorGUI::poll_incoming() {
    // The entries of one poll reach the log in one insertion, laid out and scrolled to once
    // rather than once per line.
    m_log_batch.emplace();
    // Only a bounded number of lines is taken, so that a flooding board cannot keep the main
    // thread in here; the rest wait for the next run, one period later.
    manipulator_sdk::LineQueue& incoming = m_controller->incoming();
    for (std::size_t n = std::min(incoming.size(), INCOMING_LINES_PER_POLL); n > 0; --n) {
        const std::optional<std::string> item = incoming.get_nowait();
        if (!item) break;
        guarded("incoming line", [&] {
            const QString line = QString::fromStdString(*item);
            log(QStringLiteral("< ") + line);
            handle_status_line(line);
        });
    }
    for (std::size_t n = std::min(m_script_log->size(), INCOMING_LINES_PER_POLL); n > 0; --n) {
        const std::optional<std::string> item = m_script_log->get_nowait();
        if (!item) break;
        guarded("run outcome", [&] { log(QString::fromStdString(*item)); });
    }
    // Targets that come while no emulator is open are dropped, not kept for later.
    for (std::size_t n = m_viewer_angle_queue->size(); n > 0; --n) {
        const std::optional<std::pair<int, int>> item = m_viewer_angle_queue->get_nowait();
        if (!item) break;
        guarded("emulator target", [&] { set_viewer_target(item->first, item->second); });
    }
    for (std::size_t n = m_connect_result_queue->size(); n > 0; --n) {
        const std::optional<ConnectResult> result = m_connect_result_queue->get_nowait();
        if (!result) break;
        guarded("connection result", [&] { handle_connect_result(*result); });
    }
    guarded("link check", [this] {
        manipulator_sdk::Event& lost = m_controller->connection_lost();
        if (m_controller->is_connected() && !lost.is_set() &&
            m_controller->seconds_since_rx() > m_services.timings.conn_stale_s)
            lost.set();
        if (lost.is_set()) {
            lost.clear();
            log(QStringLiteral("! Связь потеряна (плата молчит или отключилась)"));
            disconnect_board();
        }
    });
    const QString entries = std::move(*m_log_batch);
    m_log_batch.reset();
    // A poll that logged nothing leaves the view where the user scrolled it.
    if (!entries.isEmpty()) guarded("log", [&] { append_to_log(entries); });
    m_incoming_poll_timer->start();
}

void ManipulatorGUI::poll_status() {
    guarded("status poll", [this] {
        if (!m_controller->is_connected()) return;
        // During a run the player asks for positions itself; the desk only steps in when the
        // run has been quiet long enough that the silence check would drop a healthy board.
        if (is_running() && m_controller->seconds_since_rx() <= m_services.timings.run_keepalive_s) return;
        try {
            m_controller->send("GET");
        } catch (const std::runtime_error&) {
            // A poll that cannot be sent is simply skipped; the link check handles a lost port.
        }
    });
    m_status_poll_timer->start();
}

void ManipulatorGUI::handle_status_line(const QString& line) {
    if (line.startsWith(QStringLiteral("POS "))) {
        // Split as the controller splits the board's reports, so that the panel shows a
        // position exactly when the controller reads one from the line.
        const std::string text = line.toStdString();
        const std::vector<std::string_view> words = manipulator_sdk::split_words(text);
        // Trailing white space aside, the line ends in a blank and "?". "POS" is the first word,
        // so there is a last one, and a last "?" has a character before it.
        const std::string_view last = words.back();
        if (last == "?" && text[static_cast<std::size_t>(last.data() - text.data()) - 1] == ' ') {
            m_status_ready->setText(QStringLiteral("Положение неизвестно — нажмите «Домой»"));
            for (QLabel* cell : m_status_angles) cell->setText(QStringLiteral("?"));
            return;
        }
        QStringList values;
        for (std::size_t w = 1; w < words.size() && w <= JOINTS.size(); ++w) {
            const QString value = QString::fromUtf8(words[w].data(), static_cast<qsizetype>(words[w].size()));
            if (!is_whole_number(value)) return;
            values.append(value);
        }
        m_status_ready->setText(is_running() ? QStringLiteral("Выполняется программа")
                                             : QStringLiteral("Готово"));
        for (qsizetype j = 0; j < values.size(); ++j) {
            m_status_angles[static_cast<std::size_t>(j)]->setText(values[j]);
            const long long angle = whole_value(values[j]);
            sync_slider(static_cast<int>(j), angle);
            set_viewer_target(static_cast<int>(j), static_cast<double>(angle));
        }
        return;
    }
    if (line.startsWith(QStringLiteral("ERR")) || line.startsWith(QStringLiteral("WARN"))) {
        m_status_error->setText(line);
        return;
    }
    if (line == QStringLiteral("READY"))
        m_status_ready->setText(QStringLiteral("Готово (плата перезагрузилась)"));
}

bool ManipulatorGUI::is_running() const { return m_run_thread && m_run_thread->alive(); }

}  // namespace manipulator_desk

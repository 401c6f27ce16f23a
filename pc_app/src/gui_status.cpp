// Link supervision: the incoming poll that drains the hand-over queues and watches the link,
// the status poll, the status handler that shows what the board's lines say, and the status panel.

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "board_line.h"
#include "clipped_label.h"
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

// The limit of a drain that takes every item queued when the poll comes to it.
constexpr std::size_t ALL_QUEUED = std::numeric_limits<std::size_t>::max();

// A report's angles, one per joint at most, each have their cell in the panel.
static_assert(std::size_t{manipulator_sdk::NUM_JOINTS} == JOINTS.size());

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
    m_status_ready->setObjectName(QStringLiteral("readiness"));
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
        m_status_angles[j]->setObjectName(QStringLiteral("reported_angle_%1").arg(j));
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
    m_status_error = new ClippedLabel(QStringLiteral("—"));
    m_status_error->setObjectName(QStringLiteral("last_error"));
    m_status_error->setStyleSheet(QStringLiteral("color: #a00;"));
    m_status_error->setTextFormat(Qt::PlainText);
    // A long line from the board is cut at the window's edge instead of widening the window; its
    // tooltip shows it whole.
    m_status_error->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    last_error->addWidget(m_status_error, 1);
    box->addLayout(last_error);
}

template <typename T, typename Handle>
void ManipulatorGUI::drain_queue(manipulator_sdk::BlockingQueue<T>& queue, const char* step,
                                 DrainBudget budget, Handle&& handle) {
    // Only the items queued by now are taken, so that a queue filled as fast as it is drained
    // cannot keep the main thread in here either.
    std::size_t bytes = 0;
    for (std::size_t n = std::min(queue.size(), budget.items); n > 0 && bytes < budget.bytes; --n) {
        const std::optional<T> item = queue.get_nowait();
        if (!item) break;
        bytes += manipulator_sdk::item_bytes(*item);
        guarded(step, [&] { handle(*item); });
    }
}

void ManipulatorGUI::poll_incoming() {
    // The entries of one poll reach the log in one insertion, laid out and scrolled to once
    // rather than once per line.
    m_log_batch.emplace();
    // Only a bounded share of lines is taken, so that a flooding board cannot keep the main
    // thread in here; the rest wait for the next run, one period later.
    const DrainBudget lines_share{INCOMING_LINES_PER_POLL, INCOMING_BYTES_PER_POLL};
    const DrainBudget everything{ALL_QUEUED, ALL_QUEUED};
    drain_queue(m_session.controller().incoming(), "incoming line", lines_share,
                [this](const std::string& item) {
                    log(QStringLiteral("< ") + QString::fromStdString(visible_line(item)));
                    // What a connection that is gone said is logged as history; the panel shows
                    // the state of the arm now, and after a disconnect that is unknown.
                    if (!m_session.took_line_of_closed_link())
                        handle_status_line(QString::fromStdString(item));
                });
    drain_queue(m_session.script_log(), "run outcome", lines_share,
                [this](const std::string& item) { log(QString::fromStdString(item)); });
    // Targets that come while no emulator is open are dropped, not kept for later.
    drain_queue(
        m_session.viewer_angle_queue(), "emulator target", everything,
        [this](const std::pair<int, int>& item) { m_session.set_viewer_target(item.first, item.second); });
    drain_queue(m_session.connect_result_queue(), "connection result", everything,
                [this](const ConnectResult& result) { handle_connect_result(result); });
    guarded("link check", [this] {
        manipulator_sdk::ArmController& controller = m_session.controller();
        manipulator_sdk::Event& lost = controller.connection_lost();
        if (controller.is_connected() && !lost.is_set() &&
            controller.seconds_since_rx() > m_services.timings.conn_stale_s)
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
        manipulator_sdk::ArmController& controller = m_session.controller();
        if (!controller.is_connected()) return;
        // During a run the player asks for positions itself; the desk only steps in when the
        // run has been quiet long enough that the silence check would drop a healthy board.
        if (m_session.is_running() && controller.seconds_since_rx() <= m_services.timings.run_keepalive_s)
            return;
        try {
            controller.send("GET");
        } catch (const manipulator_sdk::NotConnected&) {
            // A poll that cannot be sent is simply skipped; the link check handles a lost port.
        }
    });
    m_status_poll_timer->start();
}

void ManipulatorGUI::handle_status_line(const QString& line) {
    const std::string text = line.toStdString();
    const BoardLine said = read_board_line(text);
    switch (said.kind) {
        case BoardLine::Kind::position:
            m_status_ready->setText(m_session.is_running() ? QStringLiteral("Выполняется программа")
                                                           : QStringLiteral("Готово"));
            for (std::size_t j = 0; j < said.angles.size(); ++j) {
                const ReportedAngle& angle = said.angles[j];
                m_status_angles[j]->setText(QString::fromStdString(angle.text));
                sync_slider(static_cast<int>(j), angle.degrees);
                m_session.set_viewer_target(static_cast<int>(j), static_cast<double>(angle.degrees));
            }
            return;
        case BoardLine::Kind::unknown_position:
            m_status_ready->setText(QStringLiteral("Положение неизвестно — нажмите «Домой»"));
            for (QLabel* cell : m_status_angles) cell->setText(QStringLiteral("?"));
            return;
        case BoardLine::Kind::error:
        case BoardLine::Kind::warning:
            m_status_error->setText(QString::fromStdString(visible_line(text)));
            return;
        case BoardLine::Kind::ready:
            m_status_ready->setText(QStringLiteral("Готово (плата перезагрузилась)"));
            return;
        case BoardLine::Kind::other:
            return;
    }
}

}  // namespace manipulator_desk

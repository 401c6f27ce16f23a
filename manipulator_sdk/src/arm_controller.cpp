#include "manipulator_sdk/arm_controller.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "manipulator_sdk/console.h"
#include "manipulator_sdk/kinematics.h"
#include "manipulator_sdk/number.h"
#include "manipulator_sdk/serial_port.h"
#include "line_decoding.h"

namespace manipulator_sdk {

namespace {

constexpr double THREAD_JOIN_TIMEOUT_S = 1.0;
constexpr double WRITER_POLL_S = 0.2;

double monotonic_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Everything one connection's threads touch lives here, shared with them, so that a thread
// outliving its connection (or the controller) only ever sees its own port and flags.
struct ArmController::Link {
    std::shared_ptr<SerialPort> port;
    // Set once the connection has been taken out of the slot; guarded by `mutex` so that a late
    // thread can never set connection_lost after disconnect has returned.
    std::mutex mutex;
    bool ended = false;
    // Frames waiting for this connection's writer, and empty wake-up items. A fresh queue per
    // connection: nothing queued for an earlier one is ever written to a later one.
    BlockingQueue<std::optional<std::string>> tx;
    Event reader_done;
    Event writer_done;

    // Reports a failed read or write, unless this connection has already been ended.
    void report_lost(Event& connection_lost) {
        std::lock_guard lock(mutex);
        if (!ended) connection_lost.set();
    }
    // True once disconnect took this connection out of the slot.
    bool is_ended() {
        std::lock_guard lock(mutex);
        return ended;
    }
};

ArmController::ArmController(int baud_rate) : m_baud_rate(baud_rate) {}

ArmController::~ArmController() { disconnect(); }

bool ArmController::is_connected() const {
    std::lock_guard lock(m_link_mutex);
    return m_link != nullptr;
}

void ArmController::connect(const std::string& port) {
    if (is_connected()) throw std::runtime_error("Уже подключено");
    // Opening may take as long as the operating system takes; no lock is held meanwhile.
    auto opened = std::make_shared<SerialPort>(port, m_baud_rate);
    auto link = std::make_shared<Link>();
    link->port = std::move(opened);
    {
        std::lock_guard lock(m_link_mutex);
        if (m_link) {
            link->port->close();
            throw std::runtime_error("Уже подключено");
        }
        m_link = link;
        m_latest = link;
    }
    m_stop_reader->clear();
    m_connection_lost->clear();
    m_last_rx->store(monotonic_now());

    std::thread([link, stop = m_stop_reader, lost = m_connection_lost, incoming = m_incoming,
                 positions = m_pos_queue, last_rx = m_last_rx] {
        while (!stop->is_set() && !link->is_ended()) {
            std::string bytes;
            try {
                bytes = link->port->read_line();
            } catch (const std::exception&) {
                link->report_lost(*lost);
                break;
            }
            std::string line = decode_line(bytes);
            if (line.empty()) continue;
            last_rx->store(monotonic_now());
            if (line.rfind("POS ", 0) == 0) positions->put(line);
            incoming->put(std::move(line));
        }
        link->reader_done.set();
    }).detach();

    std::thread([link, stop = m_stop_reader, lost = m_connection_lost] {
        while (!stop->is_set() && !link->is_ended()) {
            auto item = link->tx.get(WRITER_POLL_S);
            if (!item || !*item) continue;  // nothing came, or a wake-up item
            if (link->is_ended()) break;    // the port has left the slot: drop the frame
            try {
                link->port->write_all(**item + "\n");
            } catch (const std::exception&) {
                link->report_lost(*lost);
                break;
            }
        }
        link->writer_done.set();
    }).detach();
}

void ArmController::disconnect() {
    m_stop_reader->set();
    std::shared_ptr<Link> taken, latest;
    {
        std::lock_guard lock(m_link_mutex);
        taken = std::exchange(m_link, nullptr);
        latest = m_latest;
    }
    if (taken) {
        {
            std::lock_guard lock(taken->mutex);
            taken->ended = true;
        }
        taken->tx.put(std::nullopt);
        taken->port->wake();
    }
    if (latest) {
        // A thread never waits for itself: the done flags are set only after the loops end, so a
        // disconnect from inside a loop simply finds them unset and moves on after the wait.
        latest->reader_done.wait(THREAD_JOIN_TIMEOUT_S);
        latest->writer_done.wait(THREAD_JOIN_TIMEOUT_S);
    }
    if (taken) {
        // The device is free for a new connect as soon as disconnect returns; only closing the
        // descriptor may hang on a stalled device, and nobody waits for that.
        taken->port->release();
        std::thread([port = taken->port] { port->close(); }).detach();
    }
}

std::string ArmController::send(const std::string& line) {
    std::shared_ptr<Link> link;
    {
        std::lock_guard lock(m_link_mutex);
        link = m_link;
    }
    if (!link) throw std::runtime_error("Не подключено");
    std::string framed = frame(line);
    link->tx.put(framed);
    return framed;
}

double ArmController::seconds_since_rx() const { return monotonic_now() - m_last_rx->load(); }

std::optional<std::string> ArmController::set_joint(int joint, double angle) {
    const auto safe = kinematics::clamp_to_safe_range(joint, angle);
    const auto& [lo, hi] = safe.range;
    if (safe.cut) {
        print_line("ArmController: сустав ", std::to_string(joint), " — угол ", format_fixed(angle, 1),
                   " вне безопасного диапазона [", lo.repr(), ", ", hi.repr(), "], подрезан до ",
                   format_fixed(safe.clamped, 0));
        m_incoming->put("WARN сустав " + std::to_string(joint) + ": " + format_fixed(angle, 0) + " вне диапазона [" +
                        format_fixed(lo, 0) + "," + format_fixed(hi, 0) + "], подрезан до " +
                        format_fixed(safe.clamped, 0));
    }
    return send("SET " + std::to_string(joint) + " " + std::to_string(safe.servo));
}

void ArmController::home() { send("HOME"); }

void ArmController::stop() { send("STOP"); }

void ArmController::release(std::optional<int> joint) {
    send(joint ? "RELEASE " + std::to_string(*joint) : std::string("RELEASE"));
}

void ArmController::hold(std::optional<int> joint) {
    send(joint ? "HOLD " + std::to_string(*joint) : std::string("HOLD"));
}

std::optional<std::vector<int>> ArmController::get_positions(double timeout_s) {
    m_pos_queue->clear();
    send("GET");
    double deadline = monotonic_now() + timeout_s;
    for (;;) {
        double left = deadline - monotonic_now();
        if (left <= 0) return std::nullopt;
        auto report = m_pos_queue->get(left);
        if (!report) return std::nullopt;
        if (auto angles = parse_position_report(*report)) return angles;
    }
}

}  // namespace manipulator_sdk

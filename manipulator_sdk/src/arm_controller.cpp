#include "manipulator_sdk/arm_controller.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <thread>

#include "line_decoding.h"
#include "manipulator_sdk/kinematics.h"
#include "manipulator_sdk/number.h"
#include "manipulator_sdk/serial_port.h"
#include "send_message.h"

namespace manipulator_sdk {

namespace {

constexpr double THREAD_JOIN_TIMEOUT_S = 1.0;
// How often a position wait looks whether its connection is still there.
constexpr std::chrono::milliseconds CONNECTION_CHECK_INTERVAL{50};
// The writer looks at the connection's state at least this often, with or without frames.
constexpr int WRITER_POLL_MS = 200;

double monotonic_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Frames waiting for one writer thread. The writer sleeps on a futex word that every put and
// every wake-up bumps: lighter than a condition variable, whose waiter on waking first queues
// for the mutex again, and a put makes a system call only while the writer sleeps. The word and
// the sleeping flag are sequentially consistent, so either a put sees the writer asleep and
// wakes it, or the writer's wait finds the word bumped and returns at once.
class FrameQueue {
public:
    // Appends a frame and wakes the writer; any thread.
    void put(std::string frame) {
        {
            std::lock_guard lock(m_mutex);
            m_frames.push_back(std::move(frame));
        }
        wake();
    }
    // Wakes the writer without a frame, so that it looks at its connection's state at once.
    void wake() {
        m_signal.fetch_add(1);
        if (m_writer_sleeping.load()) futex(FUTEX_WAKE_PRIVATE, 1, nullptr);
    }
    // The oldest frame, waiting up to `timeout_ms` for one; no value when none came or on a
    // wake-up without a frame. The writer thread only.
    std::optional<std::string> take(int timeout_ms) {
        // Read before looking at the frames: a put after this changes the word, and then the
        // wait below returns at once.
        const std::uint32_t seen = m_signal.load();
        if (auto frame = pop()) return frame;
        m_writer_sleeping.store(true);
        const timespec timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1'000'000L};
        futex(FUTEX_WAIT_PRIVATE, seen, &timeout);
        m_writer_sleeping.store(false);
        return pop();
    }

private:
    long futex(int operation, std::uint32_t value, const timespec* timeout) {
        static_assert(sizeof m_signal == sizeof(std::uint32_t) &&
                      std::atomic<std::uint32_t>::is_always_lock_free);
        return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&m_signal), operation, value, timeout,
                         nullptr, 0);
    }
    std::optional<std::string> pop() {
        std::lock_guard lock(m_mutex);
        if (m_frames.empty()) return std::nullopt;
        std::string frame = std::move(m_frames.front());
        m_frames.pop_front();
        return frame;
    }

    std::atomic<std::uint32_t> m_signal{0};
    std::atomic<bool> m_writer_sleeping{false};
    std::mutex m_mutex;
    std::deque<std::string> m_frames;
};

}  // namespace

// The controller's flags and received lines. Every connection holds them too, so that a thread
// outliving its controller still finds them.
struct ArmController::Shared {
    Event stop_reader;
    Event connection_lost;
    LineQueue incoming{RECEIVED_LINES_KEPT, RECEIVED_BYTES_KEPT};
    LineQueue positions{RECEIVED_LINES_KEPT, RECEIVED_BYTES_KEPT};
    // When the last line came, in monotonic seconds.
    std::atomic<double> last_rx{0.0};
};

// Everything one connection's threads touch lives here, so that a thread outliving its
// connection (or the controller) only ever sees its own port and flags.
struct ArmController::Link {
    Link(std::shared_ptr<SerialPort> opened, std::shared_ptr<Shared> controller_shared)
        : port(std::move(opened)), shared(std::move(controller_shared)) {}

    const std::shared_ptr<SerialPort> port;
    const std::shared_ptr<Shared> shared;
    // Set once the connection has been taken out of the slot. Set under `mutex`, so that a late
    // thread can never set connection_lost after disconnect has returned; read without it.
    std::mutex mutex;
    std::atomic<bool> ended{false};
    // Frames waiting for this connection's writer. A fresh queue per connection: nothing queued
    // for an earlier one is ever written to a later one.
    FrameQueue tx;
    Event reader_done;
    Event writer_done;

    // Reports a failed read or write, unless this connection has already been ended.
    void report_lost() {
        std::lock_guard lock(mutex);
        if (!ended) shared->connection_lost.set();
    }
    // True once disconnect took this connection out of the slot.
    bool is_ended() const { return ended.load(); }
    // True while the threads of this connection should go on.
    bool is_running() { return !shared->stop_reader.is_set() && !is_ended(); }
};

ArmController::ArmController(int baud_rate) : m_baud_rate(baud_rate), m_shared(std::make_shared<Shared>()) {}

ArmController::~ArmController() { disconnect(); }

bool ArmController::is_connected() const {
    std::lock_guard lock(m_link_mutex);
    return m_link != nullptr;
}

LineQueue& ArmController::incoming() { return m_shared->incoming; }

Event& ArmController::connection_lost() { return m_shared->connection_lost; }

Event& ArmController::stop_reader() { return m_shared->stop_reader; }

void ArmController::connect(const std::string& port) {
    if (is_connected()) throw std::runtime_error("Уже подключено");
    // Opening may take as long as the operating system takes; no lock is held meanwhile.
    auto link = std::make_shared<Link>(std::make_shared<SerialPort>(port, m_baud_rate), m_shared);
    {
        std::lock_guard lock(m_link_mutex);
        if (m_link) {
            link->port->close();
            throw std::runtime_error("Уже подключено");
        }
        m_link = link;
        m_latest = link;
    }
    m_shared->stop_reader.clear();
    m_shared->connection_lost.clear();
    m_shared->last_rx.store(monotonic_now());
    std::thread(reader_loop, link).detach();
    std::thread(writer_loop, link).detach();
}

void ArmController::reader_loop(const std::shared_ptr<Link>& link) {
    Shared& shared = *link->shared;
    while (link->is_running()) {
        std::string bytes;
        try {
            bytes = link->port->read_line();
        } catch (const std::exception&) {
            link->report_lost();
            break;
        }
        std::string line = decode_line(bytes);
        if (line.empty()) continue;
        shared.last_rx.store(monotonic_now());
        if (line.rfind("POS ", 0) == 0) shared.positions.put(line);
        shared.incoming.put(std::move(line));
    }
    link->reader_done.set();
}

void ArmController::writer_loop(const std::shared_ptr<Link>& link) {
    while (link->is_running()) {
        const auto frame = link->tx.take(WRITER_POLL_MS);
        if (!frame) continue;         // nothing came, or a wake-up
        if (link->is_ended()) break;  // the port has left the slot: drop the frame
        try {
            link->port->write_all(*frame);
        } catch (const std::exception&) {
            link->report_lost();
            break;
        }
    }
    link->writer_done.set();
}

void ArmController::disconnect() {
    // Never cut short: the port must be let go whatever the caller's waits would check.
    const WaitCheck::Suspended whole;
    m_shared->stop_reader.set();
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
        taken->tx.wake();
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
    if (!link) throw NotConnected();
    std::string framed = frame(line);
    // The line as the wire takes it, made here so that the woken writer only writes it.
    link->tx.put(framed + '\n');
    return framed;
}

double ArmController::seconds_since_rx() const { return monotonic_now() - m_shared->last_rx.load(); }

std::optional<std::string> ArmController::set_joint(int joint, double angle) {
    const auto safe = kinematics::clamp_to_safe_range(joint, angle);
    const auto& [lo, hi] = safe.range;
    if (safe.cut) {
        send_message("ArmController: сустав " + std::to_string(joint) + " — угол " + format_fixed(angle, 1) +
                     " вне безопасного диапазона [" + lo.repr() + ", " + hi.repr() + "], подрезан до " +
                     format_fixed(safe.clamped, 0));
        m_shared->incoming.put("WARN сустав " + std::to_string(joint) + ": " + format_fixed(angle, 0) +
                               " вне диапазона [" + format_fixed(lo, 0) + "," + format_fixed(hi, 0) +
                               "], подрезан до " + format_fixed(safe.clamped, 0));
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
    refuse_nan_timeout(timeout_s);
    std::shared_ptr<Link> link;
    {
        std::lock_guard lock(m_link_mutex);
        link = m_link;
    }
    m_shared->positions.clear();
    send("GET");
    // No report can come once the connection is lost or closed: the wait ends then, as at its
    // time-out. Nothing signals either change to the report queue, so the wait looks at both
    // every CONNECTION_CHECK_INTERVAL.
    const auto deadline = deadline_after(SteadyClock::now(), timeout_s);
    while (link && !link->is_ended() && !m_shared->connection_lost.is_set()) {
        const auto until = std::min(deadline, SteadyClock::now() + CONNECTION_CHECK_INTERVAL);
        if (auto report = m_shared->positions.get_until(until)) {
            if (auto angles = parse_position_report(*report)) return angles;
        } else if (until == deadline) {
            break;
        }
    }
    return std::nullopt;
}

}  // namespace manipulator_sdk

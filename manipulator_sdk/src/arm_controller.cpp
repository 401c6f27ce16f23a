#include "manipulator_sdk/arm_controller.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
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

// A byte of the line takes ten bits: start bit, eight data bits, stop bit.
constexpr double BITS_PER_BYTE = 10.0;
// The frames waiting for the writer hold at most what the line sends in this time, so that a
// command is never more than this old when the writer takes it, and a flooding caller holds
// little memory.
constexpr double QUEUE_LINE_TIME_S = 0.25;
// The writer hands the driver frames no further ahead of the line than this. The driver (a USB
// adapter, a pseudo-terminal) takes tens of KiB, seconds of the line, and everything behind them,
// an emergency stop included, would wait that long; a discard cannot reach every buffer on the
// way (a pseudo-terminal keeps what its other side's line discipline has taken in).
constexpr double DRIVER_LEAD_S = 0.02;

// Bytes that the line sends in `seconds` at `baud_rate`.
std::size_t line_bytes(int baud_rate, double seconds) {
    return static_cast<std::size_t>(baud_rate / BITS_PER_BYTE * seconds);
}

// How far the bytes handed to the driver run ahead of what the line can have sent by now.
class LinePace {
public:
    explicit LinePace(int baud_rate) : m_seconds_per_byte(BITS_PER_BYTE / baud_rate) {}
    // Seconds to wait before the driver is handed more; 0 when it may be now.
    double wait_s(SteadyClock::time_point now) const {
        return std::max(0.0, std::chrono::duration<double>(m_line_free_at - now).count() - DRIVER_LEAD_S);
    }
    // Counts `bytes` handed to the driver at `now`.
    void handed(std::size_t bytes, SteadyClock::time_point now) {
        const auto span = std::chrono::duration_cast<SteadyClock::duration>(
            std::chrono::duration<double>(static_cast<double>(bytes) * m_seconds_per_byte));
        m_line_free_at = std::max(m_line_free_at, now) + span;
    }
    // The driver's unsent bytes were discarded: nothing is ahead of the line.
    void discarded() { m_line_free_at = {}; }

private:
    double m_seconds_per_byte;
    SteadyClock::time_point m_line_free_at{};
};

// Frames waiting for one writer thread, at most `budget` bytes of them. A sender that finds no
// room waits for the writer to make some, except on the one thread that may never wait; a
// closed queue (its connection ended or lost) refuses every frame. An emergency stop drops
// every waiting frame and goes first.
//
// The writer sleeps on a futex word that every put and every wake-up bumps: lighter than a
// condition variable, whose waiter on waking first queues for the mutex again, and a put makes a
// system call only while the writer sleeps. The word and the sleeping flag are sequentially
// consistent, so either a put sees the writer asleep and wakes it, or the writer's wait finds the
// word bumped and returns at once.
class FrameQueue {
public:
    // What the writer takes: bytes for the wire, and whether the driver's unsent bytes go first.
    struct Item {
        std::string bytes;
        bool discard_unsent = false;
    };

    explicit FrameQueue(std::size_t budget) : m_budget(budget) {}

    // Appends the bytes of a frame and wakes the writer; any thread. Unless `may_wait` is false,
    // waits while the queue has no room for them. Throws NotConnected once the queue is closed,
    // also while waiting.
    void put(std::string bytes, bool may_wait) {
        {
            std::unique_lock lock(m_mutex);
            if (may_wait) {
                // Counted while waiting, also when the caller's wait check (Ctrl+C) ends the wait.
                struct Waiting {
                    int& senders;
                    explicit Waiting(int& count) : senders(++count) {}
                    ~Waiting() { --senders; }
                } const waiting(m_senders_waiting);
                detail::wait_until(m_room, lock, SteadyClock::time_point::max(), [&] {
                    return m_closed || m_bytes == 0 || m_bytes + bytes.size() <= m_budget;
                });
            }
            if (m_closed) throw NotConnected();
            m_bytes += bytes.size();
            m_frames.push_back(std::move(bytes));
        }
        wake();
    }
    // Drops every waiting frame and puts the emergency stop first, for the writer to send next
    // after discarding what the driver still holds. Throws NotConnected once the queue is closed.
    void put_stop() {
        {
            std::lock_guard lock(m_mutex);
            if (m_closed) throw NotConnected();
            m_frames.clear();
            m_bytes = 0;
            m_stop_first = true;
        }
        m_room.notify_all();
        wake();
    }
    // Refuses every later frame and lets every waiting sender go with NotConnected.
    void close() {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_room.notify_all();
        wake();
    }
    // Wakes the writer without a frame, so that it looks at its connection's state at once.
    void wake() {
        m_signal.fetch_add(1);
        if (m_writer_sleeping.load()) futex(FUTEX_WAKE_PRIVATE, 1, nullptr);
    }
    // The emergency stop, else (when `frames_too`) the oldest frame, waiting up to `timeout_ms`
    // for one; no value when none came or on a wake-up without one. The writer thread only.
    std::optional<Item> take(int timeout_ms, bool frames_too) {
        // Read before looking at the frames: a put after this changes the word, and then the
        // wait below returns at once.
        const std::uint32_t seen = m_signal.load();
        if (auto item = pop(frames_too)) return item;
        m_writer_sleeping.store(true);
        const timespec timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1'000'000L};
        futex(FUTEX_WAIT_PRIVATE, seen, &timeout);
        m_writer_sleeping.store(false);
        return pop(frames_too);
    }

private:
    long futex(int operation, std::uint32_t value, const timespec* timeout) {
        static_assert(sizeof m_signal == sizeof(std::uint32_t) &&
                      std::atomic<std::uint32_t>::is_always_lock_free);
        return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&m_signal), operation, value, timeout,
                         nullptr, 0);
    }
    std::optional<Item> pop(bool frames_too) {
        std::unique_lock lock(m_mutex);
        if (m_stop_first) {
            m_stop_first = false;
            return Item{detail::emergency_stop_bytes(), true};
        }
        if (!frames_too || m_frames.empty()) return std::nullopt;
        Item item{std::move(m_frames.front())};
        m_frames.pop_front();
        m_bytes -= item.bytes.size();
        const bool senders_waiting = m_senders_waiting > 0;
        lock.unlock();
        if (senders_waiting) m_room.notify_all();
        return item;
    }

    const std::size_t m_budget;
    std::atomic<std::uint32_t> m_signal{0};
    std::atomic<bool> m_writer_sleeping{false};
    std::mutex m_mutex;
    std::condition_variable m_room;
    std::deque<std::string> m_frames;
    std::size_t m_bytes = 0;
    int m_senders_waiting = 0;
    bool m_stop_first = false;
    bool m_closed = false;
};

}  // namespace

const std::string& detail::emergency_stop_bytes() {
    static const std::string bytes = [] {
        const std::string line = frame("STOP") + '\n';
        return line + line;
    }();
    return bytes;
}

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
    Link(std::shared_ptr<SerialPort> opened, int line_baud_rate, std::shared_ptr<Shared> controller_shared)
        : port(std::move(opened)),
          baud_rate(line_baud_rate),
          shared(std::move(controller_shared)),
          tx(line_bytes(line_baud_rate, QUEUE_LINE_TIME_S)) {}

    const std::shared_ptr<SerialPort> port;
    const int baud_rate;
    const std::shared_ptr<Shared> shared;
    // Set once the connection has been taken out of the slot. Set under `mutex`, so that a late
    // thread can never set connection_lost after disconnect has returned; read without it.
    std::mutex mutex;
    std::atomic<bool> ended{false};
    // Frames waiting for this connection's writer. A fresh queue per connection: nothing queued
    // for an earlier one is ever written to a later one. Closed once the connection is ended or
    // lost: a link that can no longer write takes no more frames.
    FrameQueue tx;
    Event reader_done;
    Event writer_done;

    // Reports a failed read or write, unless this connection has already been ended, and
    // refuses further frames.
    void report_lost() {
        // Before the event, so that whoever sees the event set finds the link refusing frames.
        tx.close();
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
    auto link =
        std::make_shared<Link>(std::make_shared<SerialPort>(port, m_baud_rate), m_baud_rate, m_shared);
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
    LinePace pace(link->baud_rate);
    while (link->is_running()) {
        // While the driver holds enough for the line, only an emergency stop is taken.
        const double wait_s = pace.wait_s(SteadyClock::now());
        const auto item =
            wait_s > 0
                ? link->tx.take(std::min(WRITER_POLL_MS, static_cast<int>(std::ceil(wait_s * 1000))), false)
                : link->tx.take(WRITER_POLL_MS, true);
        if (!item) continue;          // nothing came, or a wake-up
        if (link->is_ended()) break;  // the port has left the slot: drop the frame
        try {
            if (item->discard_unsent) {
                // Again: the writer may have handed on frames since stop() discarded the rest.
                link->port->discard_output();
                pace.discarded();
            }
            link->port->write_all(item->bytes);
            pace.handed(item->bytes.size(), SteadyClock::now());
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
        taken->tx.close();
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

std::shared_ptr<ArmController::Link> ArmController::open_link() const {
    std::lock_guard lock(m_link_mutex);
    if (!m_link) throw NotConnected();
    return m_link;
}

void ArmController::set_event_thread(std::thread::id thread) { m_event_thread.store(thread); }

std::string ArmController::send(const std::string& line) {
    const std::shared_ptr<Link> link = open_link();
    std::string framed = frame(line);
    // The line as the wire takes it, made here so that the woken writer only writes it.
    link->tx.put(framed + '\n', std::this_thread::get_id() != m_event_thread.load());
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

void ArmController::stop() {
    const std::shared_ptr<Link> link = open_link();
    // Here as well as on the writer's turn, so that a writer blocked on a full driver gets room;
    // before STOP is queued, so that this discard can never drop the STOP that the writer wrote.
    link->port->discard_output();
    link->tx.put_stop();
}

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

#pragma once
// ArmController: the connection to the arm's board. Commands are framed and queued by any
// thread and written by one writer thread; a reader thread puts every received line on
// `incoming`.
//
// Threading contract:
// - send, set_joint, home, stop, hold, release and seconds_since_rx: any thread, at any time.
//   None of them waits on the port. The frames waiting for the writer are bounded (what the line
//   sends in a quarter of a second): a sender that finds no room waits for the writer to make
//   some, except on the event thread (set_event_thread), and stops waiting with NotConnected
//   once the connection is closed or lost. stop() never waits: it drops the waiting frames and
//   goes first.
// - get_positions: one caller at a time (it consumes the position reports); blocks up to its
//   time-out.
// - connect: any thread; several may overlap, and the first whose open completes takes the
//   controller. disconnect: any thread, the reader and writer threads included, any number of
//   times; waits at most 1 s for each of the two threads.
// - incoming, connection_lost and stop_reader are thread-safe; the owner drains `incoming`.
// - A reader or writer thread of an earlier connection that outlives disconnect never touches a
//   later connection's port nor sets its connection_lost.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "manipulator_sdk/controller.h"
#include "manipulator_sdk/protocol.h"
#include "manipulator_sdk/sync.h"

namespace manipulator_sdk {

class SerialPort;

// Most received lines, and most bytes of them, that `incoming` and the position reports hold for
// a reader that falls behind: a board flooding the line, with short lines or with bytes that
// never end their line (handed on in pieces of up to SerialPort::MAX_LINE_BYTES), loses its oldest
// lines rather than filling memory.
inline constexpr std::size_t RECEIVED_LINES_KEPT = 20'000;
inline constexpr std::size_t RECEIVED_BYTES_KEPT = 4 * 1024 * 1024;

namespace detail {
// What the writer puts on the wire for an emergency stop, right after the driver's unsent bytes
// have been discarded. The discard may cut a line short, and the board takes a cut line and what
// follows it, up to the next line feed, as one line. A line feed alone would end the cut line, but
// a line cut before its "*" then reaches the board as a command without a check, which the board
// carries out ("RELEASE 3*.." cut to "RELEASE" takes the power off every servo). So the STOP frame
// goes twice: joined to a cut line, the first fails the frame check (its CRC is not that of the
// joined text) and the second stands on a line of its own; with nothing cut, the first stops the
// arm and the second changes nothing.
const std::string& emergency_stop_bytes();
}  // namespace detail

class ArmController : public Controller {
public:
    // Opens nothing and starts no thread.
    explicit ArmController(int baud_rate = BAUD_RATE);
    ~ArmController() override;
    ArmController(const ArmController&) = delete;
    ArmController& operator=(const ArmController&) = delete;

    // Line speed used by connect().
    int baud_rate() const { return m_baud_rate; }
    // True while a port is open, also after connection_lost was set, until disconnect().
    bool is_connected() const override;
    // Opens `port` and starts the reader and writer threads. Throws std::runtime_error
    // ("Уже подключено") when a port is already held, and passes on the error of the open.
    // The commands below throw NotConnected while no port is open.
    virtual void connect(const std::string& port);
    // Ends the threads and hands the port to a closing thread; never throws.
    virtual void disconnect();

    // Queues the frame of `line` and returns it. Waits while the frames already waiting fill the
    // queue's budget, unless called on the event thread. Throws NotConnected without a port, and
    // once the connection is lost (connection_lost set by its reader or writer), also while
    // waiting.
    std::string send(const std::string& line) override;
    double seconds_since_rx() const override;
    std::optional<std::string> set_joint(int joint, double angle) override;
    void home() override;
    // The emergency stop: drops every frame still waiting for the writer and discards what the
    // driver still holds unsent, so that STOP is the next thing on the wire (see
    // detail::emergency_stop_bytes for how it survives a line cut short). Never waits;
    // throws NotConnected like send().
    void stop() override;
    void release(std::optional<int> joint = std::nullopt) override;
    void hold(std::optional<int> joint = std::nullopt) override;
    // Throws std::invalid_argument, sending nothing, for a NaN time-out; one beyond a century
    // waits for the report without end.
    std::optional<std::vector<int>> get_positions(double timeout_s = 1.0) override;
    LineQueue& incoming() override;

    // Set by the reader or writer thread on a port error (or by the owner on silence).
    Event& connection_lost();
    // Set by disconnect() to end the threads of the connection.
    Event& stop_reader();

    // The thread whose sends never wait for room: a desk's event thread, which must stay
    // responsive. Its own sends (a person's clicks, keys and drags, and its status poll) come
    // far slower than the line takes them, so letting them past the budget cannot grow the queue
    // without end; and a writer that can no longer write loses the link within its write
    // time-out, after which every send is refused. No thread by default.
    void set_event_thread(std::thread::id thread);

private:
    // What the controller shares with the threads of every connection it makes.
    struct Shared;
    // What one connection shares with its two threads: its port, its writer's queue, the ends of
    // the threads, and the controller's Shared.
    struct Link;

    // The bodies of a connection's threads; each ends when disconnect() ends the connection or
    // the port fails.
    static void reader_loop(const std::shared_ptr<Link>& link);
    static void writer_loop(const std::shared_ptr<Link>& link);
    // The open connection; throws NotConnected when there is none.
    std::shared_ptr<Link> open_link() const;

    const int m_baud_rate;
    // Guards the two slots below: every test-and-store and take of the slot is one step.
    mutable std::mutex m_link_mutex;
    // The open connection, or empty.
    std::shared_ptr<Link> m_link;
    // The latest connection, kept after disconnect so that a later disconnect still waits for it.
    std::shared_ptr<Link> m_latest;
    // Held by every connection too, so that a thread outliving its controller stays safe.
    const std::shared_ptr<Shared> m_shared;
    std::atomic<std::thread::id> m_event_thread{};
};

}  // namespace manipulator_sdk

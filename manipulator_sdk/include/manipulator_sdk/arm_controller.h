#pragma once
// ArmController: the connection to the arm's board. Commands are framed and queued by any
// thread and written by one writer thread; a reader thread puts every received line on
// `incoming`.
//
// Threading contract:
// - send, set_joint, home, stop, hold, release and seconds_since_rx: any thread, at any time.
//   None of them waits on the port.
// - get_positions: one caller at a time (it consumes the position reports); blocks up to its
//   time-out.
// - connect: any thread; several may overlap, and the first whose open completes takes the
//   controller. disconnect: any thread, the reader and writer threads included, any number of
//   times; waits at most 1 s for each of the two threads.
// - incoming, connection_lost and stop_reader are thread-safe; the owner drains `incoming`.
// - A reader or writer thread of an earlier connection that outlives disconnect never touches a
//   later connection's port nor sets its connection_lost.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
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

    std::string send(const std::string& line) override;
    double seconds_since_rx() const override;
    std::optional<std::string> set_joint(int joint, double angle) override;
    void home() override;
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

    const int m_baud_rate;
    // Guards the two slots below: every test-and-store and take of the slot is one step.
    mutable std::mutex m_link_mutex;
    // The open connection, or empty.
    std::shared_ptr<Link> m_link;
    // The latest connection, kept after disconnect so that a later disconnect still waits for it.
    std::shared_ptr<Link> m_latest;
    // Held by every connection too, so that a thread outliving its controller stays safe.
    const std::shared_ptr<Shared> m_shared;
};

}  // namespace manipulator_sdk

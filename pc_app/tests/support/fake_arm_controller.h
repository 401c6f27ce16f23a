#pragma once
// An ArmController without a port, for the window's tests: it records what the window sends,
// can be told to fail or block its open, and reports whatever silence the test sets. Like the
// simulated controller it keeps the angles it was sent and reports them at once.

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "manipulator_sdk/arm_controller.h"

namespace manipulator_desk::testing {

class FakeArmController : public manipulator_sdk::ArmController {
public:
    // What connect() does on the worker thread before the port counts as open: it may throw
    // (an open error) or block (a hung device). No value: the open succeeds at once. A change
    // leaves an open already under way with the behaviour it started with.
    void set_on_open(std::function<void(const std::string&)> on_open);

    bool is_connected() const override { return m_connected.load(); }
    void connect(const std::string& port) override;
    void disconnect() override;
    std::string send(const std::string& line) override;
    std::optional<std::string> set_joint(int joint, double angle) override;
    void home() override;
    // Records STOP like send() and counts the call.
    void stop() override;
    // The kept angles at once; throws "Не подключено" without a connection.
    std::optional<std::vector<int>> get_positions(double timeout_s = 1.0) override;
    double seconds_since_rx() const override { return m_silence.load(); }

    // Makes the controller connected at once, as after a successful open.
    void force_connected(bool connected) { m_connected.store(connected); }
    // The silence that seconds_since_rx() reports.
    void set_silence(double seconds) { m_silence.store(seconds); }
    // Frames sent so far, in order.
    std::vector<std::string> sent() const;
    // Number of sends refused for want of a connection.
    int refused_sends() const { return m_refused_sends.load(); }
    // Forgets the frames sent so far.
    void clear_sent();
    // Ports whose open completed, in order.
    std::vector<std::string> opened() const;
    // Number of stop() calls.
    int stops() const { return m_stops.load(); }
    // Number of disconnect() calls.
    int disconnects() const { return m_disconnects.load(); }
    // The angle last sent to each joint, 90 at first and after home().
    std::array<int, 5> angles() const;

private:
    mutable std::mutex m_mutex;
    std::function<void(const std::string&)> m_on_open;
    std::vector<std::string> m_sent;
    std::vector<std::string> m_opened;
    std::array<int, 5> m_angles{90, 90, 90, 90, 90};
    std::atomic<bool> m_connected{false};
    std::atomic<double> m_silence{0.0};
    std::atomic<int> m_disconnects{0};
    std::atomic<int> m_refused_sends{0};
    std::atomic<int> m_stops{0};
};

}  // namespace manipulator_desk::testing

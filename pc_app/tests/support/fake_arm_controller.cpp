/*
 * A port-less controller: connect() runs the test's open hook and then marks the link open, send()
 * frames and records lines, and set_joint() and home() keep angles that angles() and
 * get_positions() report. One mutex guards the hook, the sent and opened lists and the angles,
 * while the flags and counters are atomics read without it. set_joint(), home() and stop() all go
 * through send(), so without a connection they throw and count a refused send before changing
 * anything.
 */
#include "fake_arm_controller.h"

#include <stdexcept>

#include "manipulator_sdk/kinematics.h"
#include "manipulator_sdk/number.h"
#include "manipulator_sdk/protocol.h"

namespace manipulator_desk::testing {

void FakeArmController::set_on_open(std::function<void(const std::string&)> on_open) {
    std::lock_guard lock(m_mutex);
    m_on_open = std::move(on_open);
}

void FakeArmController::connect(const std::string& port) {
    // Fails before the hook runs when a connection already exists.
    if (m_connected.load()) throw std::runtime_error("Уже подключено");
    // The hook is copied under the lock and called outside it, so a hook that blocks leaves the
    // mutex free for the test's other calls.
    std::function<void(const std::string&)> open;
    {
        std::lock_guard lock(m_mutex);
        open = m_on_open;
    }
    if (open) open(port);
    std::lock_guard lock(m_mutex);
    // Like the real controller: an open that completes while another holds the port fails.
    if (m_connected.exchange(true)) throw std::runtime_error("Уже подключено");
    connection_lost().clear();
    // Only opens that got past the hook and the second check are recorded.
    m_opened.push_back(port);
}

void FakeArmController::disconnect() {
    m_connected.store(false);
    ++m_disconnects;
}

std::string FakeArmController::send(const std::string& line) {
    if (!m_connected.load()) {
        ++m_refused_sends;
        throw manipulator_sdk::NotConnected();
    }
    std::string framed = manipulator_sdk::frame(line);
    std::lock_guard lock(m_mutex);
    m_sent.push_back(framed);
    return framed;
}

std::optional<std::string> FakeArmController::set_joint(int joint, double angle) {
    // The controller's clamp rule against the board's own limits only, so that the desk's tests
    // see the angles the desk asked for.
    const int clamped = manipulator_sdk::kinematics::clamp_servo_angle(joint, angle, {0, 180}).servo;
    std::string framed = send("SET " + std::to_string(joint) + " " + std::to_string(clamped));
    std::lock_guard lock(m_mutex);
    // A joint outside 0..4 is still framed and sent but keeps no angle.
    if (joint >= 0 && std::size_t(joint) < m_angles.size()) m_angles[std::size_t(joint)] = clamped;
    return framed;
}

void FakeArmController::home() {
    send("HOME");
    std::lock_guard lock(m_mutex);
    m_angles.fill(90);
}

void FakeArmController::stop() {
    send("STOP");
    ++m_stops;
}

// The time-out is ignored, since the kept angles are always at hand.
std::optional<std::vector<int>> FakeArmController::get_positions(double) {
    if (!m_connected.load()) throw manipulator_sdk::NotConnected();
    const std::array<int, 5> kept = angles();
    return std::vector<int>(kept.begin(), kept.end());
}

std::array<int, 5> FakeArmController::angles() const {
    std::lock_guard lock(m_mutex);
    return m_angles;
}

std::vector<std::string> FakeArmController::sent() const {
    std::lock_guard lock(m_mutex);
    return m_sent;
}

void FakeArmController::clear_sent() {
    std::lock_guard lock(m_mutex);
    m_sent.clear();
}

std::vector<std::string> FakeArmController::opened() const {
    std::lock_guard lock(m_mutex);
    return m_opened;
}

}  // namespace manipulator_desk::testing

#pragma once
// A controller that answers at once, as the desk's simulated controller does, and records every
// call; switches make it silent, gone, or make it report fixed positions. Its time is a FakeClock's, the
// one the player under test runs on.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "manipulator_sdk/controller.h"
#include "manipulator_sdk/kinematics.h"

namespace manipulator_sdk::testing_support {

class FakeController : public Controller {
public:
    // `clock` must outlive the controller.
    explicit FakeController(FakeClock& clock) : m_clock(clock) {}

    // Every call, as text: "set_joint 1 120", "get_positions 0.4", "home", "hold 3", "release".
    std::vector<std::string> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // Number of set_joint calls.
    std::size_t commands_sent() const {
        std::size_t n = 0;
        for (const auto& call : calls()) n += call.rfind("set_joint", 0) == 0;
        return n;
    }

    // When set, get_positions waits out its time-out on the clock and answers nothing, like a
    // silent board.
    bool silent = false;
    // When set, get_positions answers nothing at once, like a board controller whose connection
    // was lost or closed.
    bool gone = false;
    // When set, get_positions answers these positions instead of the kept angles.
    std::optional<std::vector<int>> reported;

    bool is_connected() const override { return false; }
    std::optional<std::string> set_joint(int joint, double angle) override {
        // Refuses what the simulated controller refuses and keeps what it keeps.
        const auto kept =
            kinematics::clamp_to_safe_range(joint, angle, kinematics::ServoRounding::BeforeClampThenCut);
        record("set_joint " + std::to_string(joint) + " " + format(angle));
        if (joint >= 0 && joint < 5) m_kept[static_cast<std::size_t>(joint)] = kept.servo;
        return std::nullopt;
    }
    void home() override { record("home"); }
    void stop() override { record("stop"); }
    void hold(std::optional<int> joint) override {
        record(joint ? "hold " + std::to_string(*joint) : "hold");
    }
    void release(std::optional<int> joint) override {
        record(joint ? "release " + std::to_string(*joint) : "release");
    }
    std::string send(const std::string& line) override {
        record("send " + line);
        return line;
    }
    std::optional<std::vector<int>> get_positions(double timeout_s) override {
        record("get_positions " + format(timeout_s));
        if (silent) {
            m_clock.advance(
                std::chrono::duration_cast<FakeClock::Duration>(std::chrono::duration<double>(timeout_s)));
            return std::nullopt;
        }
        if (gone) return std::nullopt;
        if (reported) return reported;
        return std::vector<int>(m_kept.begin(), m_kept.end());
    }
    double seconds_since_rx() const override { return 0.0; }
    LineQueue& incoming() override { return m_incoming; }

private:
    static std::string format(double value) {
        std::string text = std::to_string(value);
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
        return text;
    }
    void record(std::string call) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }

    FakeClock& m_clock;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<int> m_kept = std::vector<int>(5, 90);
    LineQueue m_incoming;
};

}  // namespace manipulator_sdk::testing_support

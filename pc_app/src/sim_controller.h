#pragma once
// The simulated controller: stands in for the board while no board is connected and the
// emulator is open, so that programs and scripts run against it and the emulator shows them.
//
// Threading: every member may be called from any thread (the run thread and the main thread at
// once); each operation on the kept angles is atomic against the others.

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "manipulator_sdk/controller.h"
#include "manipulator_sdk/protocol.h"
#include "manipulator_sdk/sync.h"

namespace manipulator_desk {

class SimController final : public manipulator_sdk::Controller {
public:
    // Keeps 90 for every joint; its warning lines go to `incoming`, which the desk shares with
    // the board's controller.
    explicit SimController(std::shared_ptr<manipulator_sdk::LineQueue> incoming);

    // Never connected.
    bool is_connected() const override { return false; }
    // Keeps the angle rounded and clamped into the joint's safe range, queuing a "WARN " line
    // when that moved it by more than half a degree. Throws std::out_of_range for a joint outside
    // 0..4 (after the warning) and, keeping nothing, the errors of the safe-range clamp for a NaN
    // or infinite angle. Returns no value: nothing is sent.
    std::optional<std::string> set_joint(int joint, double angle) override;
    // Keeps 90 for every joint.
    void home() override;
    // Does nothing.
    void stop() override {}
    // Does nothing.
    void hold(std::optional<int> /*joint*/ = std::nullopt) override {}
    // Does nothing.
    void release(std::optional<int> /*joint*/ = std::nullopt) override {}
    // Does nothing and never fails; returns an empty text.
    std::string send(const std::string& /*line*/) override { return {}; }
    // The five kept angles, at once, whatever the time-out.
    std::optional<std::vector<int>> get_positions(double timeout_s = 1.0) override;
    // Always 0: the simulation is never silent.
    double seconds_since_rx() const override { return 0.0; }
    // The shared queue of warning lines.
    manipulator_sdk::LineQueue& incoming() override { return *m_incoming; }

private:
    std::shared_ptr<manipulator_sdk::LineQueue> m_incoming;
    // Guards m_angles; held for one store, reset or copy only.
    mutable std::mutex m_mutex;
    std::array<int, manipulator_sdk::NUM_JOINTS> m_angles{90, 90, 90, 90, 90};
};

}  // namespace manipulator_desk

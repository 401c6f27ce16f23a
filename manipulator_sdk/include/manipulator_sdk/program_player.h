#pragma once
// ProgramPlayer: plays a motion program on a controller, step by step, pacing the commands by
// the board's ramp speed, confirming arrival through position requests, pausing to let the
// servos settle, and ending at once when its stop event is set.
//
// Threading: the player is idle or inside run() on one thread. Only the stop event is touched
// by other threads (they set it; the player only tests it). The controller and the kept angles
// are changed by the owner only while no run is going. The clock is called on the thread that
// runs the player.

#include <chrono>
#include <functional>
#include <stdexcept>

#include "manipulator_sdk/controller.h"
#include "manipulator_sdk/kinematics.h"
#include "manipulator_sdk/program.h"
#include "manipulator_sdk/sync.h"

namespace manipulator_sdk {

// Seconds that the script object's home() waits after the home command.
inline constexpr double HOME_SETTLE_S = 2.5;
// Margin on the travel-time estimate.
inline constexpr double TRAVEL_SLACK = 1.1;
// Share of the travel time waited after a blended joint step.
inline constexpr double TRAJ_BLEND = 0.5;
// Added to that share.
inline constexpr double JOINT_SETTLE_S = 0.05;
// Settle pause after the arrival of a joint step that is not blended.
inline constexpr double SEQ_SETTLE_S = 0.4;
// Settle pause at the end of a run.
inline constexpr double FINAL_SETTLE_S = 0.35;

// A straight-line move whose point spacing is zero.
class DivisionByZero : public std::domain_error {
public:
    using std::domain_error::domain_error;
};

// Joints 0 to 4 at 90, the home pose.
AngleMap home_angles();

// Seconds the board's ramp needs to move from `from` to `to`: the largest move of joints 0 to 4
// (90 standing in for a joint that `from` lacks) at the ramp speed, with TRAVEL_SLACK.
double travel_seconds(const AngleMap& from, const AngleMap& to);

// Where a player takes its time from: `now` reads a monotonic clock and `sleep` blocks for a
// while. The real steady clock by default; a test passes a clock of its own to check the player's
// schedule exactly without waiting.
struct PlayerClock {
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    std::function<TimePoint()> now;
    std::function<void(Duration)> sleep;

    // std::chrono::steady_clock and std::this_thread::sleep_for.
    static PlayerClock steady();
};

class ProgramPlayer {
public:
    // Tells whether a stop was asked for; polled by the player.
    using StopTest = std::function<bool()>;
    // Called on the run thread with the joint and the requested angle of every joint command.
    using AngleCallback = std::function<void(int joint, Number angle)>;

    // Keeps joints 0 to 4 at 90; sends nothing. The controller is not owned.
    ProgramPlayer(Controller& controller, StopTest stop_requested, AngleCallback on_angle = {},
                  PlayerClock clock = PlayerClock::steady());
    ProgramPlayer(Controller& controller, const Event& stop_event, AngleCallback on_angle = {},
                  PlayerClock clock = PlayerClock::steady());

    // The controller being driven.
    Controller& controller() const { return *m_controller; }
    // Points the player at another controller; only while no run is going.
    void set_controller(Controller& controller) { m_controller = &controller; }
    // The kept angles: the pose the player takes the arm to be in (joints 0 to 4 at least).
    const AngleMap& current_servo() const { return m_current_servo; }
    // Replaces the kept angles (the script object's home).
    void set_current_servo(AngleMap angles) { m_current_servo = std::move(angles); }
    // True when the stop event is set.
    bool stop_requested() const { return m_stop_requested(); }

    // Refreshes the kept angles from the controller's position report and returns them.
    const AngleMap& sync_from_hardware();
    // Plays the program; returns when it has ended or was stopped, throws on failure. A step
    // with a NaN or infinite angle or pose fails before it moves any joint.
    void run(const Program& program);
    // Sleeps `seconds` on the clock in 5 ms slices, returning early when the stop event is set.
    void sleep(double seconds) const;

private:
    void wait_arrival(const kinematics::JointTable<int>& targets, double max_wait);
    void apply_joint_step(const AngleMap& angles, bool blend);
    kinematics::Pose current_xyz() const;
    void run_line(const MoveLine& step);

    Controller* m_controller;
    StopTest m_stop_requested;
    AngleCallback m_on_angle;
    PlayerClock m_clock;
    AngleMap m_current_servo;
};

}  // namespace manipulator_sdk

#pragma once
// ProgramPlayer: plays a motion program on a controller, step by step, pacing the commands by
// the board's ramp speed, confirming arrival through position requests, pausing to let the
// servos settle, and ending at once when its stop event is set.
//
// Threading: the player is meant to be idle or inside run() on one thread, with the controller
// and the kept angles changed only while no run is going. A caller that breaks this (a script
// that moves the arm from several threads) must not corrupt it, so every member but the stop test
// takes the player's turn: one thread at a time runs, refreshes, reads or replaces the kept
// angles, or re-points the controller, and the others wait for it. The stop event stays outside
// the turn: other threads set it, the player only tests it, and a run in progress sees it at
// once. The clock is called on the thread that holds the turn.

#include <chrono>
#include <functional>
#include <mutex>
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

    // The player's turn, held by one thread at a time; every member below but stop_requested()
    // takes it for its own duration. A caller that makes several calls as one (the script
    // object's home) holds a turn across them. Turns nest on one thread, so a callback or a
    // controller called from inside a run may still use the player. Waiting for the turn runs
    // the thread's wait checks (WaitCheck), as the player's own waits do.
    using Turn = std::unique_lock<RecursiveTimedMutex>;
    [[nodiscard]] Turn take_turn() const { return lock_checked(m_turn); }

    // The controller being driven; use it within a turn, since it may be re-pointed between.
    Controller& controller() const;
    // Points the player at another controller; waits for a run in progress to end.
    void set_controller(Controller& controller);
    // A copy of the kept angles: the pose the player takes the arm to be in (joints 0 to 4 at
    // least).
    AngleMap current_servo() const;
    // Replaces the kept angles (the script object's home).
    void set_current_servo(AngleMap angles);
    // True when the stop event is set; never waits for the turn.
    bool stop_requested() const { return m_stop_requested(); }

    // Refreshes the kept angles from the controller's position report and returns a copy of them.
    AngleMap sync_from_hardware();
    // Plays the program; returns when it has ended or was stopped, throws on failure. A step
    // with a NaN or infinite angle or pose fails before it moves any joint.
    void run(const Program& program);
    // Sleeps `seconds` on the clock in 5 ms slices, returning early when the stop event is set
    // and running the thread's wait checks. Takes no turn: it touches nothing that a turn guards.
    void sleep(double seconds) const;

private:
    void wait_arrival(const kinematics::JointTable<int>& targets, double max_wait);
    void apply_joint_step(const AngleMap& angles, bool blend);
    kinematics::Pose current_xyz() const;
    void run_line(const MoveLine& step);

    mutable RecursiveTimedMutex m_turn;
    Controller* m_controller;
    StopTest m_stop_requested;
    AngleCallback m_on_angle;
    PlayerClock m_clock;
    AngleMap m_current_servo;
};

}  // namespace manipulator_sdk

/*
 * Plays a Program on a Controller. run visits each step in turn. A Wait becomes a sliced sleep.
 * Gripper and MoveJoint steps go straight to apply_joint_step. MovePTP is first turned into servo
 * angles by inverse kinematics, and MoveLine is split into points by run_line. apply_joint_step
 * sends the angles, records them in m_current_servo (the player's only idea of where the arm is),
 * reports them through the angle callback, then either sleeps for a blend or polls the controller
 * until the joints arrive. The stop test is checked between steps, between points and between
 * sleep slices. The clock is injected, so timing can be driven from outside.
 */
#include "manipulator_sdk/program_player.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "joint_table.h"
#include "manipulator_sdk/protocol.h"

namespace manipulator_sdk {

namespace {

using Clock = std::chrono::steady_clock;

// Between two slices of a sleep the stop event is tested.
constexpr auto SLEEP_SLICE = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(5));
constexpr double ARRIVAL_REQUEST_TIMEOUT_S = 0.4;
constexpr double ARRIVAL_POLL_PAUSE_S = 0.05;
// A joint counts as arrived when its reported angle is within this many degrees of its target.
constexpr int ARRIVAL_TOLERANCE_DEG = 2;
// The arrival deadline is travel time × 2 + 1.5 s; for a travel of 1 s that gives 3.5 s.
constexpr double ARRIVAL_DEADLINE_FACTOR = 2.0;
constexpr double ARRIVAL_DEADLINE_EXTRA_S = 1.5;
// The angle assumed for a joint with no recorded position; it matches the home angle.
constexpr int UNKNOWN_JOINT_ANGLE = 90;

// The number of points of a straight line: the whole part of length / spacing, at least one.
long long line_points(double length, double spacing) {
    // A spacing of 0 fails as a script's float division would. Spacing 3 over length 10 gives
    // ratio 3.33, so 3 points. A length of 0, or a negative spacing, clamps the ratio to 0 and
    // still yields 1 point.
    if (spacing == 0) throw DivisionByZero("float division by zero");
    double ratio = length / spacing;
    if (std::isnan(ratio)) throw std::invalid_argument("cannot convert float NaN to integer");
    if (std::isinf(ratio)) throw std::overflow_error("cannot convert float infinity to integer");
    // Beyond 1e18 points the line never ends in practice; the cap only keeps the count in range.
    return std::max<long long>(1, static_cast<long long>(std::clamp(ratio, 0.0, 1e18)));
}

}  // namespace

// Every joint from 0 to NUM_JOINTS-1 starts at 90.
AngleMap home_angles() {
    AngleMap angles;
    for (int joint = 0; joint < NUM_JOINTS; ++joint) angles.emplace_back(joint, Number(90));
    return angles;
}

// Only the joint that moves furthest sets the time; joints outside the table are ignored. A move
// from 90 to 120 gives a delta of 30, which is scaled by STEP_DELAY_S / STEP_DEGREES and
// TRAVEL_SLACK.
double travel_seconds(const AngleMap& from, const AngleMap& to) {
    double largest = 0;
    for (const auto& [joint, target] : to) {
        if (joint < 0 || joint >= NUM_JOINTS) continue;
        const Number* start = find_joint(from, joint);
        double delta = std::abs(target.as_double() - (start ? start->as_double() : UNKNOWN_JOINT_ANGLE));
        largest = std::max(largest, delta);
    }
    return largest * STEP_DELAY_S / STEP_DEGREES * TRAVEL_SLACK;
}

PlayerClock PlayerClock::steady() {
    return {[] { return Clock::now(); }, [](Duration duration) { std::this_thread::sleep_for(duration); }};
}

// The recorded angles start at home, not at what the hardware reports, until sync_from_hardware or
// set_current_servo replaces them.
ProgramPlayer::ProgramPlayer(Controller& controller, StopTest stop_requested, AngleCallback on_angle,
                             PlayerClock clock)
    : m_controller(&controller),
      m_stop_requested(std::move(stop_requested)),
      m_on_angle(std::move(on_angle)),
      m_clock(std::move(clock)),
      m_current_servo(home_angles()) {}

// The stop event is captured by reference, so it must outlive the player.
ProgramPlayer::ProgramPlayer(Controller& controller, const Event& stop_event, AngleCallback on_angle,
                             PlayerClock clock)
    : ProgramPlayer(controller, StopTest([&stop_event] { return stop_event.is_set(); }), std::move(on_angle),
                    std::move(clock)) {}

Controller& ProgramPlayer::controller() const {
    const Turn turn = take_turn();
    return *m_controller;
}

void ProgramPlayer::set_controller(Controller& controller) {
    const Turn turn = take_turn();
    m_controller = &controller;
}

AngleMap ProgramPlayer::current_servo() const {
    const Turn turn = take_turn();
    return m_current_servo;
}

void ProgramPlayer::set_current_servo(AngleMap angles) {
    const Turn turn = take_turn();
    m_current_servo = std::move(angles);
}

// Returns early as soon as a stop is requested; otherwise it sleeps in 5 ms slices and runs due
// wait checks after each one.
void ProgramPlayer::sleep(double seconds) const {
    auto end = deadline_after(m_clock.now(), seconds);
    while (m_clock.now() < end) {
        if (stop_requested()) return;
        m_clock.sleep(SLEEP_SLICE);
        WaitCheck::run_due();
    }
}

// Polls positions until every target is within the tolerance, the deadline passes, or a stop is
// requested. A target joint beyond the reported positions never counts as arrived.
void ProgramPlayer::wait_arrival(const kinematics::JointTable<int>& targets, double max_wait) {
    auto deadline = deadline_after(m_clock.now(), max_wait);
    bool replied = false;
    while (m_clock.now() < deadline) {
        if (stop_requested()) return;
        const auto asked_at = m_clock.now();
        auto positions = m_controller->get_positions(ARRIVAL_REQUEST_TIMEOUT_S);
        if (!positions) {
            // A controller that gives up before the time-out (its connection lost or closed) is
            // asked again only once the time-out would have passed, not flooded with requests.
            sleep(ARRIVAL_REQUEST_TIMEOUT_S -
                  std::chrono::duration<double>(m_clock.now() - asked_at).count());
            continue;
        }
        replied = true;
        bool arrived = std::all_of(targets.begin(), targets.end(), [&](const auto& target) {
            auto [joint, angle] = target;
            return joint >= 0 && static_cast<std::size_t>(joint) < positions->size() &&
                   std::abs((*positions)[static_cast<std::size_t>(joint)] - angle) <= ARRIVAL_TOLERANCE_DEG;
        });
        if (arrived) return;
        sleep(ARRIVAL_POLL_PAUSE_S);
    }
    // If the controller never answered, a further max_wait is slept, so the player does not move
    // on at once.
    if (!replied) sleep(max_wait);
}

void ProgramPlayer::apply_joint_step(const AngleMap& angles, bool blend) {
    if (stop_requested()) return;
    // The targets are what the controller actually sends. Working them out first refuses a step
    // with an angle that cannot be sent (NaN) before any of its joints moves.
    kinematics::JointTable<int> targets;
    for (const auto& [joint, angle] : angles)
        targets.emplace_back(joint, kinematics::clamp_to_safe_range(joint, angle.as_double()).servo);
    // Travel is measured before the loop below overwrites m_current_servo, so it spans from the
    // previous angles to the new ones.
    double travel = travel_seconds(m_current_servo, angles);
    for (const auto& [joint, angle] : angles) {
        m_controller->set_joint(joint, angle);
        put_joint(m_current_servo, joint, angle);
        if (m_on_angle) m_on_angle(joint, angle);
    }
    // A blended step skips the arrival check and sleeps only part of the travel time plus the
    // settle time.
    if (blend) {
        sleep(travel * TRAJ_BLEND + JOINT_SETTLE_S);
        return;
    }
    wait_arrival(targets, travel * ARRIVAL_DEADLINE_FACTOR + ARRIVAL_DEADLINE_EXTRA_S);
    sleep(SEQ_SETTLE_S);
}

kinematics::Pose ProgramPlayer::current_xyz() const {
    kinematics::JointTable<Number> servo;
    // Only joints 0 to 3 feed the kinematics, taken from the recorded angles rather than read from
    // the hardware.
    for (int joint = 0; joint < 4; ++joint) {
        const Number* angle = find_joint(m_current_servo, joint);
        servo.emplace_back(joint, angle ? *angle : Number(UNKNOWN_JOINT_ANGLE));
    }
    auto theta = kinematics::servo_to_joint_angles(servo);
    return kinematics::forward_kinematics(theta[0].second, theta[1].second, theta[2].second, theta[3].second);
}

// Points lie at t = i/points. With 4 points they fall at t = 0.25, 0.5, 0.75 and 1, so the start
// itself is not revisited and the last point is the target.
void ProgramPlayer::run_line(const MoveLine& step) {
    auto start = current_xyz();
    double dx = step.x.as_double() - start.x, dy = step.y.as_double() - start.y,
           dz = step.z.as_double() - start.z;
    long long points = line_points(std::sqrt(dx * dx + dy * dy + dz * dz), step.step.as_double());
    for (long long i = 1; i <= points; ++i) {
        if (stop_requested()) return;
        double t = static_cast<double>(i) / static_cast<double>(points);
        kinematics::JointAngles theta;
        try {
            theta = kinematics::inverse_kinematics(start.x + dx * t, start.y + dy * t, start.z + dz * t,
                                                   start.phi + (step.phi.as_double() - start.phi) * t);
        } catch (const kinematics::Unreachable&) {
            continue;  // a point out of reach is skipped
        }
        auto servo = kinematics::joint_angles_to_servo(theta[0], theta[1], theta[2], theta[3]);
        AngleMap angles;
        for (auto [joint, angle] : servo) angles.emplace_back(joint, Number(angle));
        // Every point but the last blends; only the final point waits for arrival.
        apply_joint_step(angles, i < points);
    }
}

// A failed or empty reply leaves the recorded angles unchanged. Joints past the end of the reply
// keep their recorded angle, or 90 if none is recorded.
AngleMap ProgramPlayer::sync_from_hardware() {
    const Turn turn = take_turn();
    auto positions = m_controller->get_positions();
    if (positions && !positions->empty()) {
        AngleMap refreshed;
        for (int joint = 0; joint < NUM_JOINTS; ++joint) {
            if (static_cast<std::size_t>(joint) < positions->size()) {
                refreshed.emplace_back(joint, Number((*positions)[static_cast<std::size_t>(joint)]));
            } else {
                const Number* kept = find_joint(m_current_servo, joint);
                refreshed.emplace_back(joint, kept ? *kept : Number(UNKNOWN_JOINT_ANGLE));
            }
        }
        m_current_servo = std::move(refreshed);
    }
    return m_current_servo;
}

void ProgramPlayer::run(const Program& program) {
    // One turn is held for the whole program, and each step updates m_current_servo under it.
    const Turn turn = take_turn();
    for (const Step& step : program) {
        if (stop_requested()) return;
        std::visit(
            [&](const auto& s) {
                using T = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<T, Wait>) {
                    sleep(s.seconds.as_double());
                } else if constexpr (std::is_same_v<T, Gripper>) {
                    // The gripper is driven as joint 4, with an arrival wait.
                    apply_joint_step({{4, s.angle}}, false);
                } else if constexpr (std::is_same_v<T, MoveJoint>) {
                    apply_joint_step(s.angles, s.blend);
                } else if constexpr (std::is_same_v<T, MovePTP>) {
                    // An unreachable pose is not caught here, so it leaves run; points of a line
                    // are skipped instead.
                    auto theta = kinematics::inverse_kinematics(s.x, s.y, s.z, s.phi);
                    auto servo = kinematics::joint_angles_to_servo(theta[0], theta[1], theta[2], theta[3]);
                    AngleMap angles;
                    for (auto [joint, angle] : servo) angles.emplace_back(joint, Number(angle));
                    apply_joint_step(angles, false);
                } else {
                    run_line(s);
                }
            },
            step);
    }
    // The final settle happens only when the program ran to its end.
    if (!stop_requested()) sleep(FINAL_SETTLE_S);
}

}  // namespace manipulator_sdk

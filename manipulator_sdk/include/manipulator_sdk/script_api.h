#pragma once
// ScriptAPI: the `arm` object of user scripts. Each motion call plays a one-step program through
// the player and returns when the motion has ended; home, hold and release go to the player's
// controller directly. Calls run on the caller's thread; the stop event may be set from another.
//
// A script object may be ended by its owner, for whom it acts for one script run only: threads
// that the script leaves behind may still hold it, but their calls are refused from then on, and
// once the calls in progress have returned the object no longer touches the player, which its
// owner may then destroy. An owner that can stop its run as a whole (the desk's emergency stop)
// also gives the object a test for that stop: once stopped, every call, the ones in progress
// included, throws RunStopped, so that the script's threads end at their next call instead of
// going on with a stopped arm.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "manipulator_sdk/number.h"
#include "manipulator_sdk/program_player.h"

namespace manipulator_sdk {

// The error of every call of a script object that has been ended.
class ScriptEnded : public std::runtime_error {
public:
    ScriptEnded() : std::runtime_error("Скрипт завершён: объект arm больше не действует") {}
};

class ScriptAPI {
public:
    // One call of the script object in progress: it gives the player, which stays usable until
    // the call is over, and keeps wait_for_calls() waiting until then. Throws ScriptEnded, doing
    // nothing, when the object has been ended, and RunStopped when its run has been stopped.
    // Calls may nest.
    class Call {
    public:
        explicit Call(ScriptAPI& arm);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

        ProgramPlayer& player() const { return m_player; }

    private:
        ScriptAPI& m_arm;
        ProgramPlayer& m_player;
    };

    // Tells whether the run that the object serves has been stopped.
    using StopTest = std::function<bool()>;

    // Keeps the player (not owned); sends nothing. Without `run_stopped` the player's stop event
    // alone governs the calls: motion calls then return at once, and home, hold and release still
    // reach the controller.
    explicit ScriptAPI(ProgramPlayer& player, StopTest run_stopped = {})
        : m_player(&player), m_run_stopped(std::move(run_stopped)) {}
    ScriptAPI(const ScriptAPI&) = delete;
    ScriptAPI& operator=(const ScriptAPI&) = delete;

    // Moves one joint to a servo angle.
    void set_joint(int joint, Number angle);
    // Sends the arm home, takes the kept angles to 90 and waits HOME_SETTLE_S (interruptibly).
    void home();
    // Moves the gripper tip to a pose through one inverse-kinematics solution.
    void move_to(Number x, Number y, Number z, Number phi = 180.0);
    // Moves the gripper tip along a straight line to a pose.
    void move_line(Number x, Number y, Number z, Number phi = 180.0);
    // Sets the gripper's servo angle.
    void gripper(Number angle);
    // Pauses for `seconds`.
    void wait(Number seconds);
    // Powers one joint, or all joints, where it stands.
    void hold(std::optional<int> joint = std::nullopt);
    // Takes the power off one joint, or all joints.
    void release(std::optional<int> joint = std::nullopt);

    // Ends the object: every later call throws ScriptEnded and sends nothing. Returns at once,
    // telling whether calls are still in progress; they go on with the player.
    bool end();
    // Blocks until no call is in progress. After end() the player is then no longer touched.
    void wait_for_calls();

private:
    // The player for one more call in progress; throws ScriptEnded once the object has ended,
    // and RunStopped once its run has been stopped.
    ProgramPlayer& begin_call();
    void end_call();
    // Throws RunStopped when the run has been stopped; a call that was under way then ends so.
    void refuse_when_stopped() const;
    // Runs `action` with the player as one call.
    template <class Action>
    void act(Action&& action);

    std::mutex m_mutex;
    std::condition_variable m_calls_over;
    // None once the object has been ended.
    ProgramPlayer* m_player;
    const StopTest m_run_stopped;
    int m_calls_in_progress = 0;
};

}  // namespace manipulator_sdk

/*
 * Runs each scripted arm command on the shared ProgramPlayer and counts calls in progress under
 * m_mutex, so end can detach the player and wait_for_calls can block until every started call is
 * over. act opens a Call, whose constructor goes through begin_call and whose destructor calls
 * end_call. act runs the action on the player, then checks for a stop again. After end, begin_call
 * throws ScriptEnded for each new call.
 */
#include "manipulator_sdk/script_api.h"

namespace manipulator_sdk {

ScriptAPI::Call::Call(ScriptAPI& arm) : m_arm(arm), m_player(arm.begin_call()) {}

ScriptAPI::Call::~Call() { m_arm.end_call(); }

// The check and the increment share one lock with end's reset of m_player, so a call either counts
// or is refused.
ProgramPlayer& ScriptAPI::begin_call() {
    const std::lock_guard lock(m_mutex);
    if (!m_player) throw ScriptEnded();
    refuse_when_stopped();
    ++m_calls_in_progress;
    return *m_player;
}

void ScriptAPI::refuse_when_stopped() const {
    if (m_run_stopped && m_run_stopped()) throw RunStopped();
}

template <class Action>
void ScriptAPI::act(Action&& action) {
    const Call call(*this);
    action(call.player());
    // A stop cuts the call's waits short; the script must not take that for the motion's end.
    refuse_when_stopped();
}

// Wakes wait_for_calls only when the last call in progress ends.
void ScriptAPI::end_call() {
    const std::lock_guard lock(m_mutex);
    if (--m_calls_in_progress == 0) m_calls_over.notify_all();
}

void ScriptAPI::set_joint(int joint, Number angle) {
    act([&](ProgramPlayer& player) { player.run({MoveJoint{{{joint, angle}}, false}}); });
}

void ScriptAPI::home() {
    act([](ProgramPlayer& player) {
        // One turn for the three, so that no other thread's motion comes between the command and
        // the kept angles that it sets.
        const ProgramPlayer::Turn turn = player.take_turn();
        player.controller().home();
        player.set_current_servo(home_angles());
        player.sleep(HOME_SETTLE_S);
    });
}

void ScriptAPI::move_to(Number x, Number y, Number z, Number phi) {
    act([&](ProgramPlayer& player) { player.run({MovePTP{x, y, z, phi}}); });
}

void ScriptAPI::move_line(Number x, Number y, Number z, Number phi) {
    act([&](ProgramPlayer& player) { player.run({MoveLine{x, y, z, phi}}); });
}

void ScriptAPI::gripper(Number angle) {
    act([&](ProgramPlayer& player) { player.run({Gripper{angle}}); });
}

void ScriptAPI::wait(Number seconds) {
    act([&](ProgramPlayer& player) { player.run({Wait{seconds}}); });
}

void ScriptAPI::hold(std::optional<int> joint) {
    act([&](ProgramPlayer& player) {
        const ProgramPlayer::Turn turn = player.take_turn();
        player.controller().hold(joint);
    });
}

void ScriptAPI::release(std::optional<int> joint) {
    act([&](ProgramPlayer& player) {
        const ProgramPlayer::Turn turn = player.take_turn();
        player.controller().release(joint);
    });
}

// Returns whether calls were still running when the player was dropped; those calls keep the
// player reference that begin_call gave them.
bool ScriptAPI::end() {
    const std::lock_guard lock(m_mutex);
    m_player = nullptr;
    return m_calls_in_progress > 0;
}

void ScriptAPI::wait_for_calls() {
    std::unique_lock lock(m_mutex);
    m_calls_over.wait(lock, [this] { return m_calls_in_progress == 0; });
}

}  // namespace manipulator_sdk

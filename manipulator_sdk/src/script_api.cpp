#include "manipulator_sdk/script_api.h"

namespace manipulator_sdk {

void ScriptAPI::set_joint(int joint, Number angle) { m_player.run({MoveJoint{{{joint, angle}}, false}}); }

void ScriptAPI::home() {
    m_player.controller().home();
    m_player.set_current_servo(home_angles());
    m_player.sleep(HOME_SETTLE_S);
}

void ScriptAPI::move_to(Number x, Number y, Number z, Number phi) { m_player.run({MovePTP{x, y, z, phi}}); }

void ScriptAPI::move_line(Number x, Number y, Number z, Number phi) { m_player.run({MoveLine{x, y, z, phi}}); }

void ScriptAPI::gripper(Number angle) { m_player.run({Gripper{angle}}); }

void ScriptAPI::wait(Number seconds) { m_player.run({Wait{seconds}}); }

void ScriptAPI::hold(std::optional<int> joint) { m_player.controller().hold(joint); }

void ScriptAPI::release(std::optional<int> joint) { m_player.controller().release(joint); }

}  // namespace manipulator_sdk

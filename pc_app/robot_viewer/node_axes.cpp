/*
 * Builds quaternion turns in degrees about the node's up, right and forward axes, and composes
 * heading, pitch and roll.
 */
#include "node_axes.h"

namespace robot_viewer {

QQuaternion axis_rotation(Axis axis, float degrees) {
    switch (axis) {
        case Axis::heading:
            return QQuaternion::fromAxisAndAngle(UP_AXIS, degrees);
        case Axis::pitch:
            return QQuaternion::fromAxisAndAngle(RIGHT_AXIS, degrees);
        case Axis::roll:
            break;
    }
    return QQuaternion::fromAxisAndAngle(FORWARD_AXIS, degrees);
}

QQuaternion hpr_rotation(float heading, float pitch, float roll) {
    // Quaternion products act right to left, so roll turns the vector first and heading last.
    return axis_rotation(Axis::heading, heading) * axis_rotation(Axis::pitch, pitch) *
           axis_rotation(Axis::roll, roll);
}

}  // namespace robot_viewer

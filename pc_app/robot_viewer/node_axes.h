#pragma once
// Heading, pitch and roll of a node in Qt 3D's coordinates. The model file is glTF (+Y up); the
// arm's own frame (x along the column's zero direction, y to its left, z up) maps onto it as
// glTF (x, z, -y). So the node's up axis is +Y, its right axis +X and its forward axis -Z, and
// each angle is a right-handed turn about that axis: heading turns x toward y of the arm's frame,
// a positive roll tilts a link that points up toward x, and a positive pitch tilts it toward -y.

#include <QQuaternion>
#include <QVector3D>

namespace robot_viewer {

// One of the three rotation angles of a node.
enum class Axis { heading, pitch, roll };

// The node's up, right and forward axes.
inline const QVector3D UP_AXIS{0.0f, 1.0f, 0.0f};
inline const QVector3D RIGHT_AXIS{1.0f, 0.0f, 0.0f};
inline const QVector3D FORWARD_AXIS{0.0f, 0.0f, -1.0f};

// A turn by `degrees` about the node's axis for `axis`.
QQuaternion axis_rotation(Axis axis, float degrees);

// The rotation of heading, pitch and roll together: roll applied first, then pitch, then heading.
QQuaternion hpr_rotation(float heading, float pitch, float roll);

}  // namespace robot_viewer

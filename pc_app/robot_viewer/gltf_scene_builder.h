#pragma once
// Turns a glTF model (.glb or .gltf) into a tree of Qt 3D entities named as the glTF nodes,
// each node with one QTransform holding the file's pose. The file is read and checked whole
// before anything is built: a broken file gives a ModelError and leaves nothing behind.

#include <QColor>
#include <QString>
#include <QVector3D>
#include <memory>
#include <optional>
#include <stdexcept>

namespace Qt3DCore {
class QEntity;
class QTransform;
}  // namespace Qt3DCore

namespace robot_viewer {

// A model file that cannot be read or makes no sense; what() says which and why.
class ModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Smallest axis-aligned box around the model's geometry, in the coordinates of its root.
struct Bounds {
    QVector3D min;
    QVector3D max;
};

// The built entity tree and its bounds in the file's pose.
struct BuiltModel {
    // Root of the tree; its children are the scene's root nodes.
    std::unique_ptr<Qt3DCore::QEntity> root;
    // No value when the model holds no geometry.
    std::optional<Bounds> bounds;
};

// Reads the model at `path` (a binary .glb when the file starts with "glTF", else JSON .gltf)
// and builds its entities. Materials take their diffuse colour from the base colour and an
// ambient term of `ambient` times that colour (Qt 3D has no ambient light). Throws ModelError.
BuiltModel build_model(const QString& path, const QColor& ambient);

// The first entity named `name` below `root` (depth first, in file order), or nullptr.
Qt3DCore::QEntity* find_node(Qt3DCore::QEntity* root, const QString& name);

// The transform of a node entity built by build_model.
Qt3DCore::QTransform* node_transform(const Qt3DCore::QEntity* node);

}  // namespace robot_viewer
